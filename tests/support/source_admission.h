#pragma once
// The admission of sources no page can read as a file, written once for every page: a FIFO
// named like the page's kind is refused without ever needing a writer, and a name whose bytes
// were not UTF-8 gets its true reason; neither adds a row nor leaves anything behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/source_check.h"
#include "shell/page_interfaces.h"
#include "support/hostile_sources.h"

namespace testsupport {

struct AdmissionCase {
  const char* ext;
  bool fifo;  // else a name that is not UTF-8
};

inline void PrintTo(const AdmissionCase& c, std::ostream* os) { *os << "." << c.ext << (c.fifo ? " FIFO" : " not UTF-8"); }
inline std::string AdmissionCaseName(const AdmissionCase& c) { return std::string(c.ext) + (c.fifo ? "_fifo" : "_not_utf8"); }

// One page as the admission sees it.
struct AdmissionPage {
  std::filesystem::path home;  // nothing below it may change
  std::filesystem::path src;   // the folder the source is made in
  std::function<void(const std::vector<std::wstring>&)> load;  // the page's own load call
  std::function<bool()> reported;                               // the load's report came and its work ended
  std::function<LoadFailureMap()> failures;                     // the reasons of the last report
  std::function<std::size_t()> rows;                            // the page's rows
};

// Makes the case's source in page.src and loads it through the page. The load is served until
// it reports; the backstop only ends a failing test, since a page that opened the FIFO would
// wait until the backstop's writer let it go.
inline void ExpectSourceRefused(const AdmissionPage& page, const AdmissionCase& c) {
  std::filesystem::path made;
  if (c.fifo) {
    made = page.src / (std::string("source.") + c.ext);
    ASSERT_TRUE(MakeFifo(made));
  } else {
    made = NonUtf8Name(page.src, "source", c.ext);
    std::ofstream(made) << "x";
  }
  const std::wstring path = AsReceived(made);
  const auto before = TreeOf(page.home);
  EXPECT_TRUE(LoadWithin([&] { page.load({path}); }, page.reported,
                         c.fifo ? std::vector<std::filesystem::path>{made} : std::vector<std::filesystem::path>{},
                         std::chrono::seconds(300)))
      << "the load needed a writer";
  EXPECT_EQ(page.failures(), (LoadFailureMap{{c.fifo ? kSourceNotRegularFile : kSourceNameNotUtf8, {path}}}));
  EXPECT_EQ(page.rows(), 0u);
  EXPECT_EQ(TreeOf(page.home), before);
}

}  // namespace testsupport
