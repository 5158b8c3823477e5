/*
 * Counts the cores in the process's affinity mask, or answers one when the mask cannot be read.
 */
#include "core/threads.h"

#include <sched.h>

long UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}
