// The one way wavspec-plot ends on an error.
#ifndef WAVSPEC_PLOT_FAIL_H
#define WAVSPEC_PLOT_FAIL_H

#include <string>

// Undoes what the registered clean-ups set up (the destination's temporary
// file), prints "wavspec-plot: MESSAGE" on standard error and exits with
// status 1. For the main thread only: workers hand their errors back.
[[noreturn]] void Die(const std::string& message);

// Prints "wavspec-plot: MESSAGE" on standard error, and goes on.
void Warn(const std::string& message);

// Adds a clean-up for Die to run, most recent first. At most four.
void AtFailure(void (*cleanup)());

#endif
