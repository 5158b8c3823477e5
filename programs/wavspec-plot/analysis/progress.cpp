/*
 * Draws one status line on standard error from a thread of its own while other threads count work
 * through an atomic. Show() sleeps on the condition variable between redraws, and the destructor
 * sets stopping_, wakes it, joins it and only then clears the line. Without a terminal no thread
 * starts.
 */
#include "analysis/progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "plan/axes.h"

namespace {

const auto kQuiet = std::chrono::seconds(1);            // before the first line
const auto kInterval = std::chrono::milliseconds(250);  // between updates

}  // namespace

Progress::Progress(long total) : total_(total) {
  if (isatty(2) != 1) return;
  try {
    thread_ = std::thread([this] { Show(); });
  } catch (...) {
    // No thread, no progress line: the run itself goes on.
  }
}

Progress::~Progress() {
  if (!thread_.joinable()) return;
  {
    // The flag changes under the mutex so that Show() cannot test it and fall asleep just before
    // the notification.
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
  if (shown_) std::fputs("\r\033[K", stderr);
}

void Progress::Show() {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  if (stop_.wait_for(lock, kQuiet, [this] { return stopping_; })) return;
  do {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long done = done_.load(std::memory_order_relaxed);
    std::string line = "\rwavspec-plot: ";
    if (total_ > 0) {
      const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
      char percent[16];
      std::snprintf(percent, sizeof percent, "%3.0f%%", 100 * fraction);
      line += percent;
      // Assumes a steady pace: 30 s spent at 25% gives 30 * 0.75 / 0.25 = 90 s left.
      const double remaining = fraction > 0 ? elapsed * (1 - fraction) / fraction : 0;
      if (fraction > 0) line += ", " + ClockLabel(std::round(remaining), remaining >= 3600, 0) + " left";
    } else {
      line += ClockLabel(std::round(elapsed), elapsed >= 3600, 0) + " so far";
    }
    std::fputs((line + "\033[K").c_str(), stderr);
    std::fflush(stderr);
    shown_ = true;
  } while (!stop_.wait_for(lock, kInterval, [this] { return stopping_; }));
}
