// wavspec the way shells and scripts use it: standard output as the output,
// closed standard streams, pipes and FIFOs as input, memory running out,
// and runs stopped by a signal. Each case checks the exit status, the
// console, the records delivered, the input's bytes and what is left in the
// folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

const std::string kProgram = WAVSPEC_EXE;
const int kPoints = 256;
const char kSummary[] = "Performing 256 point FFTs on a 16-bit wave file with 3000 samples";

// 3000 16-bit samples (11 full blocks and a partial one) behind an 18-byte
// format chunk and a LIST chunk, so that a reader must skip twice before
// the data.
Bytes TestWav() {
  Bytes samples;
  std::uint32_t seed = 7;
  for (int i = 0; i < 3000; i++) PutLE16(samples, (seed = seed * 1664525u + 1013904223u) >> 16);
  return Wav::Header(1, 16, 18).Chunk("LIST", Bytes(26, 'x')).Data(samples).bytes;
}

// The same file with a data chunk that claims `samples` samples, cut after
// `bytes` bytes of them.
Bytes LongWavHead(long samples, long bytes) {
  Bytes data(static_cast<std::size_t>(bytes), 0x11);
  return Wav::Header(1, 16).Chunk("data", static_cast<std::uint32_t>(2 * samples), data).bytes;
}

// Writes all of bytes to fd, then closes it.
void WriteAndClose(int fd, const Bytes& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

// Waits until the file at path has something in it (at most ten seconds).
bool WaitForBytes(const std::string& path) {
  for (int i = 0; i < 1000; i++) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && info.st_size > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct Outcome {
  RunResult run;
  Bytes records;        // what the consumer of the records got
  std::string console;  // the messages on standard output
};

struct StreamCase {
  const char* name;
  // Runs wavspec on the folder's in.wav its own way.
  std::function<Outcome(const TempDir&)> run;
  int status;  // -1: ended by `signal`
  int signal;
  std::string console;            // standard output
  std::string errors;             // standard error
  bool fullRecords;               // the records of a complete run, or none at all
  std::vector<std::string> left;  // the folder afterwards
};

Outcome ReadOutBin(const TempDir& dir, RunResult run) { return {run, ReadFile(dir.Path("out.bin")), run.output}; }

std::vector<StreamCase> Cases() {
  const std::string n = std::to_string(kPoints);
  return {
      {"output is standard output, a file",
       [n](const TempDir& dir) {
         const RunResult r = RunProgram(kProgram, {dir.Path("in.wav"), "/dev/stdout", n});
         return Outcome{r, Bytes(r.output.begin(), r.output.end()), ""};
       },
       0,
       0,
       "",
       kSummary,
       true,
       {"in.wav"}},
      {"output is standard output, a pipe",
       [n](const TempDir& dir) {
         int fds[2];
         EXPECT_EQ(pipe(fds), 0);
         Bytes got;
         const RunResult r = RunProgram(
             kProgram, {dir.Path("in.wav"), "/dev/stdout", n}, "", "", 30,
             [&] { dup2(fds[1], 1), close(fds[0]), close(fds[1]); },
             [&](int) {
               close(fds[1]);
               got = ReadFile("/dev/fd/" + std::to_string(fds[0]));
               close(fds[0]);
             });
         return Outcome{r, got, r.output};
       },
       0,
       0,
       "",
       kSummary,
       true,
       {"in.wav"}},
      {"output is standard output, the input missing",
       [n](const TempDir& dir) {
         const RunResult r = RunProgram(kProgram, {dir.Path("missing.wav"), "/dev/stdout", n});
         return Outcome{r, Bytes(r.output.begin(), r.output.end()), ""};
       },
       1,
       0,
       "",
       "Error opening input file!\n",
       false,
       {"in.wav"}},
      {"standard input and output closed",
       [n](const TempDir& dir) {
         return ReadOutBin(dir, RunProgram(kProgram, {dir.Path("in.wav"), dir.Path("out.bin"), n}, "", "", 30,
                                           [] { close(0), close(1); }));
       },
       0,
       0,
       "",
       "",
       true,
       {"in.wav", "out.bin"}},
      {"input through a pipe",
       [n](const TempDir& dir) {
         const Bytes wav = ReadFile(dir.Path("in.wav"));  // smaller than a pipe's buffer
         return ReadOutBin(dir, RunProgram(kProgram, {"/dev/stdin", dir.Path("out.bin"), n}, "", "", 30, [&] {
                             int fds[2];
                             if (pipe(fds) != 0) _exit(126);
                             WriteAndClose(fds[1], wav);
                             dup2(fds[0], 0), close(fds[0]);
                           }));
       },
       0,
       0,
       kSummary,
       "",
       true,
       {"in.wav", "out.bin"}},
      {"input through a FIFO",
       [n](const TempDir& dir) {
         const std::string fifo = dir.Path("in.fifo");
         EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         const Bytes wav = ReadFile(dir.Path("in.wav"));
         const Outcome o = ReadOutBin(dir, RunProgram(kProgram, {fifo, dir.Path("out.bin"), n}, "", "", 30, nullptr,
                                                      [&](int) { WriteAndClose(open(fifo.c_str(), O_WRONLY), wav); }));
         unlink(fifo.c_str());
         return o;
       },
       0,
       0,
       kSummary,
       "",
       true,
       {"in.wav", "out.bin"}},
      {"memory runs out while a typed name is read",
       [](const TempDir& dir) {
         // A 40 MB name: its buffer outgrows the limit on its way.
         // AddressSanitizer cannot run under an address-space limit, so its
         // builds cap the size of one allocation instead, and warn about it
         // on standard error.
         const std::string typed(40 << 20, 'a');
         Outcome o = ReadOutBin(dir, RunProgram(kProgram, {}, typed, dir.Path(""), 30, [] {
                                  if (AddressSanitizerBuild()) {
                                    setenv("ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=16", 1);
                                  } else {
                                    const struct rlimit limit = {48 << 20, 48 << 20};
                                    setrlimit(RLIMIT_AS, &limit);
                                  }
                                }));
         if (AddressSanitizerBuild() && o.run.errors.rfind("==", 0) == 0) o.run.errors.clear();
         return o;
       },
       1,
       0,
       "Input file name: Error allocating memory\n",
       "",
       false,
       {"in.wav"}},
  };
}

// Stopped mid-run: the input is a FIFO fed with the header and a piece of
// the data, the signal comes once the first records are in out.bin.
StreamCase Stopped(const char* name, int signal) {
  return {name,
          [signal](const TempDir& dir) {
            const std::string fifo = dir.Path("in.fifo");
            EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            const Outcome o = ReadOutBin(
                dir, RunProgram(kProgram, {fifo, dir.Path("out.bin"), std::to_string(kPoints)}, "", "", 30, nullptr,
                                [&](int pid) {
                                  const int fd = open(fifo.c_str(), O_WRONLY);
                                  const Bytes head = LongWavHead(10000000, 400000);
                                  for (std::size_t done = 0; done < head.size();) {
                                    const ssize_t w = write(fd, head.data() + done, head.size() - done);
                                    if (w <= 0) break;
                                    done += static_cast<std::size_t>(w);
                                  }
                                  EXPECT_TRUE(WaitForBytes(dir.Path("out.bin"))) << "no records before the signal";
                                  kill(pid, signal);
                                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                  close(fd);
                                }));
            unlink(fifo.c_str());
            return o;
          },
          -1,
          signal,
          "Performing 256 point FFTs on a 16-bit wave file with 10000000 samples",
          "",
          false,
          {"in.wav", "out.bin"}};
}

class StreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTest, DeliversWholeRecordsOrNone) {
  const StreamCase& c = GetParam();
  const TempDir dir;
  const Bytes wav = TestWav();
  dir.Write("in.wav", wav);
  Bytes reference;
  {
    const TempDir refDir;
    const RunResult r = RunProgram(kProgram, {dir.Path("in.wav"), refDir.Path("ref.bin"), std::to_string(kPoints)});
    ASSERT_EQ(r.status, 0) << r.output;
    reference = ReadFile(refDir.Path("ref.bin"));
    ASSERT_EQ(reference.size(), 11u * kPoints * 4);
  }

  const Outcome o = c.run(dir);
  EXPECT_EQ(o.run.status, c.status);
  EXPECT_EQ(o.run.signal, c.signal);
  EXPECT_EQ(o.console, c.console);
  EXPECT_EQ(o.run.errors, c.errors);
  if (c.fullRecords) EXPECT_TRUE(o.records == reference) << o.records.size() << " bytes of records";
  else EXPECT_EQ(o.records.size(), 0u);
  EXPECT_EQ(ReadFile(dir.Path("in.wav")), wav) << "the input must never change";
  EXPECT_EQ(ListFolder(dir.Path("")), c.left);
}

std::vector<StreamCase> AllCases() {
  std::vector<StreamCase> cases = Cases();
  cases.push_back(Stopped("stopped by SIGINT", SIGINT));
  cases.push_back(Stopped("stopped by SIGTERM", SIGTERM));
  cases.push_back(Stopped("stopped by SIGHUP", SIGHUP));
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamTest, ::testing::ValuesIn(AllCases()), ByCaseName());

// The output outgrows the file size limit: SIGXFSZ stops the run like the
// signals above or, where it is ignored, the write fails; either way
// nothing is left that could pass for a result.
TEST(Streams, FileSizeLimitLeavesNoRecords) {
  for (bool ignored : {false, true}) {
    const TempDir dir;
    const std::string input = dir.Write("in.wav", LongWavHead(200000, 400000));
    const RunResult r = RunProgram(kProgram, {input, dir.Path("out.bin"), "256"}, "", "", 30, [ignored] {
      const struct rlimit limit = {64 << 10, 64 << 10};
      setrlimit(RLIMIT_FSIZE, &limit);
      if (ignored) signal(SIGXFSZ, SIG_IGN);
    });
    if (ignored) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.output,
                "Performing 256 point FFTs on a 16-bit wave file with 200000 samplesError writing output file!\n");
    } else {
      EXPECT_EQ(r.signal, SIGXFSZ);
    }
    EXPECT_EQ(ReadFile(dir.Path("out.bin")).size(), 0u) << (ignored ? "ignored" : "default");
  }
}

}  // namespace
