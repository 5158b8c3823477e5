/*
 * Reports through buffered standard output and relies on exit to flush it.
 */
#include "fail.h"

#include <cstdio>
#include <cstdlib>

void Fail(const char* message) {
  std::fputs(message, stdout);
  std::fputc('\n', stdout);
  std::exit(1);
}
