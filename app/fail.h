// The one way a run ends on an error.
#ifndef WAVSPEC_FAIL_H
#define WAVSPEC_FAIL_H

// Prints message and a line break to standard output and ends the process
// with exit status 1. A harness can link its own definition to observe the
// failure instead of exiting.
[[noreturn]] void Fail(const char* message);

#endif
