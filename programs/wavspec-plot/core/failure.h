// How wavspec-plot's stages say that something went wrong, and how the run
// ends on it.
//
// Every stage returns a Failure (or a Result that holds one) instead of
// ending the process: the caller decides, and only main (and the clean-up
// of a stopping signal) ends the run. So a stage's library objects (cairo's
// surfaces, libpng's writer) are gone by the time the run ends, and a
// failure deep inside cairo or libpng ends with its one line like any
// other.
#ifndef WAVSPEC_PLOT_FAILURE_H
#define WAVSPEC_PLOT_FAILURE_H

#include <string>
#include <utility>

struct Failure {
  enum class Kind {
    kNone,         // no failure
    kOutOfMemory,  // memory could not be had; a range may be run again with less
    kSeek,         // an input could not be reached by seeking: read it from its start instead
    kRefused,      // options, or options that the input does not allow
    kInput,        // the input cannot be opened or read
    kOutput,       // the picture cannot be drawn or written
  };
  Kind kind = Kind::kNone;
  std::string message;  // the one line the run ends with ("" for kNone)

  bool failed() const { return kind != Kind::kNone; }
  bool is(Kind k) const { return kind == k; }

  static Failure None() { return {}; }
  static Failure OutOfMemory(std::string message = "out of memory") { return {Kind::kOutOfMemory, std::move(message)}; }
  static Failure Seek() { return {Kind::kSeek, "the input could not be reached by seeking"}; }
  static Failure Refused(std::string message) { return {Kind::kRefused, std::move(message)}; }
  static Failure Input(std::string message) { return {Kind::kInput, std::move(message)}; }
  static Failure Output(std::string message) { return {Kind::kOutput, std::move(message)}; }
};

// A value, or the failure that stands in its place.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}              // NOLINT: a value converts
  Result(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: so does a failure

  bool failed() const { return failure_.failed(); }
  const Failure& failure() const { return failure_; }
  T& value() { return value_; }
  const T& value() const { return value_; }
  T&& take() { return std::move(value_); }

 private:
  T value_{};
  Failure failure_;
};

// Undoes what the registered clean-ups set up (the destination's temporary
// file), prints "wavspec-plot: MESSAGE" on standard error and exits with
// status 1. For main only: every stage hands its failure back.
[[noreturn]] void Die(const std::string& message);

// Prints "wavspec-plot: MESSAGE" on standard error, and goes on.
void Warn(const std::string& message);

// Adds a clean-up for Die to run, most recent first. At most four.
void AtFailure(void (*cleanup)());

#endif
