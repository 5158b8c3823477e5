// The sources' descriptors: an input refused when it is opened, or opened
// and dropped, leaves no descriptor behind, however many times it comes in
// one process (as the fuzz harness opens one input after another).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "input/sources.h"
#include "options/options.h"
#include "test_support.h"

namespace {

int OpenDescriptors() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(folder))
    if (entry->d_name[0] != '.') count++;
  closedir(folder);
  return count;
}

enum class Input {
  kFile,           // the bytes, in a file
  kDirectory,      // a folder
  kFifo,           // a FIFO that the test holds open for writing
  kStandardInput,  // "-", a pipe holding the bytes
  kMissing,        // a path where nothing stands
};

struct SourceCase {
  const char* name;
  bool records;
  Input input;
  Bytes bytes;
  bool accepted = false;  // opened (and then dropped) rather than refused
};

void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

Bytes Records() { return Bytes(3 * 8 * 8, 0); }  // three records at N = 16
Bytes NotAudio() { return Bytes(200, 'x'); }
Bytes CutWav() {
  Bytes wav = MonoWav(16, std::vector<int>(100, 0));
  wav.resize(30);
  return wav;
}

std::vector<SourceCase> Cases() {
  return {
      {"records, an empty file", true, Input::kFile, {}},
      {"records, a directory", true, Input::kDirectory, {}},
      {"records, a FIFO", true, Input::kFifo, {}},
      {"records, a pipe on standard input", true, Input::kStandardInput, Records()},
      {"records, a missing file", true, Input::kMissing, {}},
      {"records, accepted", true, Input::kFile, Records(), true},
      {"audio, not audio", false, Input::kFile, NotAudio()},
      {"audio, an empty file", false, Input::kFile, {}},
      {"audio, a WAV cut in its header", false, Input::kFile, CutWav()},
      {"audio, a directory", false, Input::kDirectory, {}},
      {"audio, not audio on a pipe on standard input", false, Input::kStandardInput, NotAudio()},
      {"audio, a missing file", false, Input::kMissing, {}},
      {"audio, accepted", false, Input::kFile, MonoWav(16, std::vector<int>(4000, 100)), true},
  };
}

// Standard input, put back as it was when the object goes.
class StandardInputSaved {
 public:
  StandardInputSaved() : saved_(dup(0)) {}
  ~StandardInputSaved() {
    if (saved_ >= 0) dup2(saved_, 0), close(saved_);
  }
  StandardInputSaved(const StandardInputSaved&) = delete;
  StandardInputSaved& operator=(const StandardInputSaved&) = delete;

 private:
  int saved_;
};

class SourceDescriptors : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SourceDescriptors, OpeningManyTimesLeavesNoneOpen) {
  const SourceCase& c = GetParam();
  const TempDir dir;
  Options options;
  options.recordFile = c.records;
  options.points = 16;
  options.rate = 8000;
  switch (c.input) {
    case Input::kFile: options.input = dir.Write("input", c.bytes); break;
    case Input::kDirectory:
      options.input = dir.Path("folder");
      ASSERT_EQ(mkdir(options.input.c_str(), 0755), 0);
      break;
    case Input::kFifo:
      options.input = dir.Path("fifo");
      ASSERT_EQ(mkfifo(options.input.c_str(), 0600), 0);
      break;
    case Input::kStandardInput: options.input = "-"; break;
    case Input::kMissing: options.input = dir.Path("missing"); break;
  }
  // Held open, so that opening the FIFO to read it does not wait.
  const int writer = c.input == Input::kFifo ? open(options.input.c_str(), O_RDWR) : -1;
  if (c.input == Input::kFifo) {
    ASSERT_GE(writer, 0);
  }
  const StandardInputSaved savedInput;

  const int before = OpenDescriptors();
  ASSERT_GT(before, 0);
  for (int i = 0; i < 200; i++) {
    if (c.input == Input::kStandardInput) {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
      close(fds[1]);
      dup2(fds[0], 0);
      close(fds[0]);
    }
    Result<std::unique_ptr<SpectrumSource>> opened = c.records ? OpenRecords(options) : OpenAudio(options);
    ASSERT_EQ(opened.failed(), !c.accepted) << (opened.failed() ? opened.failure().message : "opened");
  }
  EXPECT_EQ(OpenDescriptors(), before);
  if (writer >= 0) close(writer);
}

INSTANTIATE_TEST_SUITE_P(Inputs, SourceDescriptors, ::testing::ValuesIn(Cases()), ByCaseName());

}  // namespace
