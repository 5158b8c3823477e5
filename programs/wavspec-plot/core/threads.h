// Work shared out among threads: how many cores the process may use, work
// cut into contiguous ranges, items taken in turn, and workers that are
// joined however their starter is left. Every piece of wavspec-plot that
// runs on several cores (the analysis, the filling of the plot, the PNG
// writer, the page's tiles) starts its threads here.
#ifndef WAVSPEC_PLOT_THREADS_H
#define WAVSPEC_PLOT_THREADS_H

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

// The cores this process may run on (taskset, cpusets), at least one.
long UsableCores();

// Threads running one function, joined when the object goes, however the
// code that started them is left. Where no more threads can be had, fewer
// run: the work must not depend on how many.
class Workers {
 public:
  Workers() = default;
  ~Workers() { Join(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts up to `count` threads, each running work(t) for its number t
  // (from 1: the caller is thread 0); returns how many started.
  long Start(long count, const std::function<void(long thread)>& work) {
    for (long t = 1; t <= count; t++) {
      try {
        threads_.emplace_back(work, t);
      } catch (const std::system_error&) {
        break;
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    return static_cast<long>(threads_.size());
  }
  void Join() {
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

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
  long started = 0;
  {
    Workers workers;
    started = workers.Start(threads - 1, run);
    run(0);
    for (long rest = started + 1; rest < threads; rest++) run(rest);
  }
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

// Runs work(item, thread) for every item of [0, count), the items taken in
// turn by up to `threads` threads (this one, thread 0, among them) as each
// becomes free, so that a thread that starts late or runs slowly leaves
// none of the others idle at the end. The first exception an item throws
// is thrown again once every thread is joined; the others stop taking
// items then.
template <typename Work>
void TakeInTurn(long count, long threads, const Work& work) {
  threads = std::max(1L, std::min(threads, count));
  std::atomic<long> next{0};
  std::atomic<bool> stop{false};
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
  auto run = [&](long t) {
    try {
      for (long item; !stop.load() && (item = next.fetch_add(1)) < count;) work(item, t);
    } catch (...) {
      errors[static_cast<std::size_t>(t)] = std::current_exception();
      stop = true;
    }
  };
  {
    Workers workers;
    workers.Start(threads - 1, run);
    run(0);
  }
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

#endif
