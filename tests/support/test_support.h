// Helpers for the end-to-end tests: WAV files built byte by byte, a scratch
// directory, and runs of the built programs.
#ifndef WAVSPEC_TEST_SUPPORT_H
#define WAVSPEC_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// A test name from free text: letters and digits kept, anything else '_'.
std::string TestName(const char* text);

// For INSTANTIATE_TEST_SUITE_P over cases that carry a `name`.
struct ByCaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return TestName(info.param.name);
  }
};

void PutLE16(Bytes& out, unsigned value);
void PutLE32(Bytes& out, std::uint32_t value);
void PutTag(Bytes& out, const char* tag);

// A RIFF/WAVE file assembled chunk by chunk. Fields are whatever the test
// sets, valid or not; lengths are written as given, not derived.
struct Wav {
  Bytes bytes;

  // "RIFF" <length> "WAVE" "fmt " <formatLength> and the 16 standard bytes,
  // then formatLength - 16 extra bytes when formatLength > 16.
  static Wav Header(int channels, int bits, std::uint32_t formatLength = 16);
  Wav& Chunk(const char* id, std::uint32_t length, const Bytes& payload);
  Wav& Chunk(const char* id, const Bytes& payload);  // length = payload size
  Wav& Data(const Bytes& payload) { return Chunk("data", payload); }
  Wav& Raw(const Bytes& more);
};

// Canonical mono file with the given samples (8-bit: 0 ... 255, 16-bit: signed).
Bytes MonoWav(int bits, const std::vector<int>& samples);

// Deterministic input for transform tests: doubles in [-1, 1) from a 64-bit
// LCG.
std::vector<double> RandomBlock(int n, std::uint64_t seed);

// The FNV-1a hash of the values' bytes, for pinning results.
std::uint64_t Fnv1a(const std::vector<double>& values);

// A scratch directory removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const Bytes& contents) const;

 private:
  std::string path_;
};

Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);

struct RunResult {
  int status = -1;          // exit status, or -1 when the process did not exit
  int signal = 0;           // the signal that ended it, if any
  std::string output;       // standard output
  std::string errors;       // standard error
  long maxResidentKiB = 0;  // peak resident memory of the process
};

// Runs program with args, standard input fed from `input`, in directory cwd
// (empty: the current one). A run still going after timeoutSeconds is killed.
// inChild, when given, runs in the child just before the program starts
// (after its standard streams are set up), to close descriptors, set
// limits and the like. whileRunning, when given, runs in the parent once
// the child has started, with its process id (to feed a FIFO, read a pipe,
// send a signal); the child is waited for when it returns.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input = "",
                     const std::string& cwd = "", int timeoutSeconds = 30,
                     const std::function<void()>& inChild = nullptr,
                     const std::function<void(int pid)>& whileRunning = nullptr);

// True in an AddressSanitizer build, whose allocator cannot run under an
// address-space limit (tests limit the size of one allocation instead).
inline bool AddressSanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> ListFolder(const std::string& path);

#endif
