// Helpers for tests that call wavspec-plot's stages directly.
#ifndef WAVSPEC_TEST_STAGES_H
#define WAVSPEC_TEST_STAGES_H

#include <gtest/gtest.h>

#include "core/failure.h"
#include "input/sources.h"

// The value of a stage that must not fail here (a test failure, with its
// message, when it does).
template <typename T>
T Must(Result<T> result) {
  if (result.failed()) ADD_FAILURE() << "unexpected failure: " << result.failure().message;
  return result.take();
}

// A request for blocks [first, end), reached by seeking, with squares where
// asked for and kept in lanes where `lanes` is given.
inline StreamRequest Blocks(long first, long end, bool squares, bool lanes = false) {
  StreamRequest request;
  request.first = first;
  request.end = end;
  request.squares = squares;
  request.squaresInLanes = lanes;
  return request;
}

#endif
