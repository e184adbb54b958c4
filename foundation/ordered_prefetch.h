#pragma once
// Work on a list done by a few threads ahead of one consumer that takes the results in the
// list's order: the loading of many files probes them at once while rows, reasons and the
// progress count still follow the order of the paths.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Probing threads allocate and free decoder contexts of some MB for every file. With glibc's
// sliding thresholds each of them is mapped and unmapped again (or the thread's heap trimmed),
// and the page faults and TLB shootdowns across the threads cost more than the probes. Fixed
// thresholds (blocks up to 32 MiB from the heaps, 64 MiB of free top kept) make the memory
// reused; called once, before the first workers start.
void KeepAllocatorMemoryForWorkers();

template <typename T>
class COrderedPrefetch {
public:
    // work(i) runs for i in [0, count) on `workers` threads, at most `window` items ahead of
    // the consumer. With no workers, Take runs work itself.
    COrderedPrefetch(std::size_t count, unsigned workers, std::size_t window, std::function<T(std::size_t)> work)
        : work_(std::move(work)), results_(count), window_(window < 1 ? 1 : window) {
        if (count < 2) workers = 0;
        if (workers > 0) KeepAllocatorMemoryForWorkers();
        for (unsigned w = 0; w < workers; ++w) threads_.emplace_back([this] { Serve(); });
    }
    ~COrderedPrefetch() { Finish(); }
    COrderedPrefetch(const COrderedPrefetch&) = delete;
    COrderedPrefetch& operator=(const COrderedPrefetch&) = delete;

    // The result of item i; items are taken in order, each once.
    T Take(std::size_t i) {
        std::unique_lock<std::mutex> lock(mutex_);
        taken_ = i + 1;
        if (threads_.empty() || (stopped_ && i >= next_)) {
            if (i >= next_) next_ = i + 1;
            lock.unlock();
            return work_(i);
        }
        more_.notify_all();
        done_.wait(lock, [&] { return results_[i].has_value(); });
        T value = std::move(*results_[i]);
        results_[i].reset();
        return value;
    }

    // After Finish: the result of item i when a worker made it, else nothing.
    std::optional<T> TakeDone(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::optional<T> value = std::move(results_[i]);
        results_[i].reset();
        return value;
    }

    // No item starts any more; those under way finish. Called when the consumer leaves early.
    void Stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        more_.notify_all();
    }

    // Stop, and wait for the items under way: nothing runs work after this.
    void Finish() {
        Stop();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            more_.wait(lock, [&] { return stopped_ || next_ >= results_.size() || next_ < taken_ + window_; });
            if (stopped_ || next_ >= results_.size()) return;
            const std::size_t i = next_++;
            lock.unlock();
            T value = work_(i);
            lock.lock();
            results_[i].emplace(std::move(value));
            done_.notify_all();
        }
    }

    std::function<T(std::size_t)> work_;
    std::mutex mutex_;
    std::condition_variable more_, done_;
    std::vector<std::optional<T>> results_;
    std::vector<std::thread> threads_;
    std::size_t window_;
    std::size_t next_ = 0;   // the next item a worker starts
    std::size_t taken_ = 0;  // items the consumer has asked for
    bool stopped_ = false;
};
