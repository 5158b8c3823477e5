// The one way a run ends on an error, and what an unfinished run leaves.
#ifndef WAVSPEC_FAIL_H
#define WAVSPEC_FAIL_H

// Prints message and a line break to standard output and ends the process
// with exit status 1, first emptying the guarded output (below). A harness
// can link its own definition to observe the failure instead of exiting.
[[noreturn]] void Fail(const char* message);

// From now on, a run that ends in Fail or is stopped by SIGINT, SIGTERM,
// SIGHUP or SIGXFSZ empties the output file behind descriptor fd (when it
// is a regular file), so that no records are left that could pass for a
// complete run; a signal then ends the process as it would have. -1 lifts
// the guard.
void GuardOutput(int fd);

#endif
