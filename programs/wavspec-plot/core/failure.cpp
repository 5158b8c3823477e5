/*
 * Keeps a small stack of clean-ups, which Die empties before it prints its message and exits.
 */
#include "core/failure.h"

#include <cstdio>
#include <cstdlib>

namespace {

void (*Cleanups[4])() = {};
int CleanupCount = 0;

}  // namespace

void AtFailure(void (*cleanup)()) {
  if (CleanupCount < 4) Cleanups[CleanupCount++] = cleanup;
}

void Warn(const std::string& message) { std::fprintf(stderr, "wavspec-plot: %s\n", message.c_str()); }

// The count drops before each call, so a clean-up that itself ends in Die is not run twice.
void Die(const std::string& message) {
  while (CleanupCount > 0) Cleanups[--CleanupCount]();
  std::fprintf(stderr, "wavspec-plot: %s\n", message.c_str());
  std::exit(1);
}
