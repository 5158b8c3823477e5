// A line on standard error that shows how far a long run has come, as
// ffmpeg and pv show it: only when standard error is a terminal and the run
// has lasted a second, updated a few times a second, erased at the end.
#ifndef WAVSPEC_PLOT_PROGRESS_H
#define WAVSPEC_PLOT_PROGRESS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class Progress {
 public:
  // total: the units of work (blocks) the run has; 0 when unknown.
  explicit Progress(long total);
  // Erases the line, if one was shown.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Counts units done; from any thread.
  void Add(long units) { done_.fetch_add(units, std::memory_order_relaxed); }

 private:
  void Show();

  const long total_;
  std::atomic<long> done_{0};
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  bool shown_ = false;
  std::thread thread_;
};

#endif
