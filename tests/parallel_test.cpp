/*
 * Runs ShareOut with callbacks that record what they are handed, then checks the records after it
 * returns: per-index tallies and the list of ranges for ordinary calls, and a running total for
 * one whose callback throws.
 */
#include "core/threads.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct ShareCase {
  const char* name;
  long count, threads;
};

class ShareOutTest : public ::testing::TestWithParam<ShareCase> {};

// Every index is worked on exactly once, in ranges that tile [0, count).
TEST_P(ShareOutTest, EachIndexOnce) {
  const ShareCase& c = GetParam();
  std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.count));
  std::mutex m;
  std::vector<std::pair<long, long>> ranges;
  ShareOut(c.count, c.threads, [&](long first, long end) {
    {
      // Callbacks may run at once on several threads, so the shared vector needs the lock; the
      // tallies below are atomic and do without it.
      std::lock_guard<std::mutex> lock(m);
      ranges.emplace_back(first, end);
    }
    for (long i = first; i < end; i++) seen[static_cast<std::size_t>(i)]++;
  });
  for (long i = 0; i < c.count; i++) EXPECT_EQ(seen[static_cast<std::size_t>(i)], 1) << "index " << i;
  // Asking for 0 threads still allows one range, which must then cover all 5 indices.
  EXPECT_LE(static_cast<long>(ranges.size()), std::max(1L, c.threads));
  for (const auto& r : ranges) EXPECT_LE(r.first, r.second);
}

INSTANTIATE_TEST_SUITE_P(Counts, ShareOutTest,
                         ::testing::Values(ShareCase{"Nothing", 0, 4}, ShareCase{"OneThread", 10, 1},
                                           ShareCase{"FewerThanThreads", 3, 16}, ShareCase{"Uneven", 1001, 7},
                                           ShareCase{"NoThreadsAsked", 5, 0}),
                         [](const ::testing::TestParamInfo<ShareCase>& info) { return info.param.name; });

// A range that throws ends the call with its exception once all are done.
TEST(ShareOut, AnExceptionComesBackAfterTheOthersFinish) {
  std::atomic<long> done{0};
  EXPECT_THROW(ShareOut(8, 4,
                        [&](long first, long end) {
                          if (first == 4) throw std::runtime_error("range failed");
                          done += end - first;
                        }),
               std::runtime_error);
  // Four ranges of two indices: the one starting at 4 throws before adding, so the other three
  // give 3 x 2 = 6.
  EXPECT_EQ(done, 6);
}

}  // namespace
