// Work shared out among threads in contiguous ranges.
#ifndef WAVSPEC_PLOT_PARALLEL_H
#define WAVSPEC_PLOT_PARALLEL_H

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

// Runs work(first, end) over [0, count) cut into up to `threads` ranges of
// nearly equal length, the first on the calling thread; where no more
// threads can be had, the calling thread does the ranges left over. The
// first exception a range throws is thrown again once every thread is
// joined.
template <typename Work>
void ShareOut(long count, long threads, const Work& work) {
  threads = std::max(1L, std::min(threads, count));
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
  auto run = [&](long t) {
    try {
      work(t * count / threads, (t + 1) * count / threads);
    } catch (...) {
      errors[static_cast<std::size_t>(t)] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  long t = 1;
  for (; t < threads; t++) {
    try {
      helpers.emplace_back(run, t);
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  run(0);
  for (long rest = t; rest < threads; rest++) run(rest);
  for (std::thread& h : helpers) h.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

#endif
