// Work done ahead by a few threads and taken in order: results keep their order, the threads
// stay within their window ahead of the consumer, and nothing runs after Finish.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/ordered_prefetch.h"

TEST(OrderedPrefetch, ResultsComeInOrderWithinTheWindow) {
    std::atomic<int> started{0};
    std::atomic<size_t> furthest{0};
    COrderedPrefetch<size_t> ahead(200, 4, 8, [&](size_t i) {
        ++started;
        size_t seen = furthest.load();
        while (i > seen && !furthest.compare_exchange_weak(seen, i)) {
        }
        // Later items finish first now and then.
        if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return i * 3;
    });
    for (size_t i = 0; i < 200; ++i) {
        EXPECT_EQ(ahead.Take(i), i * 3);
        EXPECT_LT(furthest.load(), i + 1 + 8) << "no item starts more than the window ahead";
    }
    EXPECT_EQ(started.load(), 200);
}

TEST(OrderedPrefetch, FinishStopsNewWorkAndTakeDoneGivesWhatWasMade) {
    std::atomic<int> started{0};
    COrderedPrefetch<int> ahead(100, 2, 4, [&](size_t i) {
        ++started;
        return int(i);
    });
    EXPECT_EQ(ahead.Take(0), 0);
    EXPECT_EQ(ahead.Take(1), 1);
    ahead.Finish();
    const int made = started.load();
    EXPECT_LE(made, 2 + 4 + 1);
    int given = 0;
    for (size_t i = 2; i < 100; ++i)
        if (auto v = ahead.TakeDone(i)) {
            EXPECT_EQ(*v, int(i));
            ++given;
        }
    EXPECT_EQ(given, made - 2);
    EXPECT_EQ(started.load(), made) << "nothing ran after Finish";
}

TEST(OrderedPrefetch, WithoutWorkersTakeDoesTheWork) {
    std::thread::id worker;
    COrderedPrefetch<int> direct(3, 0, 4, [&](size_t i) {
        worker = std::this_thread::get_id();
        return int(i) + 1;
    });
    EXPECT_EQ(direct.Take(0), 1);
    EXPECT_EQ(worker, std::this_thread::get_id());
}

