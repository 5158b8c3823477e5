// libFuzzer target: wavspec-plot's reading and analysis of arbitrary bytes,
// as an audio file (any format libsndfile knows) or as a record file.
//
// The first input byte chooses the form and the options: bit 0 a record
// file, bits 1-3 N (2 << those bits: 2 to 256), bit 4 a log axis (with a
// rate for a record file), bit 5 the mean merge, bits 6-7 a part of the
// file (1: a start, 2: an end) or (3) an audio file that comes through a
// pipe, as a stream of unknown length. The rest is the file, in a memfd so
// that seeks and reads behave as on a disk file, or in the pipe. Every stage
// returns its failure, as it does for the program's main, so a refused file
// is a normal return; Die is main's alone, and here a crash. The picture is
// not drawn, nor its text measured. The same input is then written as an
// .npz into memory (arrays/), its levels with the mean merge's bit, and an
// audio file's log axis is a mel one for inputs of an odd length.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "analysis/analysis.h"
#include "analysis/plot_grid.h"
#include "arrays/array_writer.h"
#include "core/failure.h"
#include "input/sources.h"
#include "options/options.h"
#include "plan/plan.h"

namespace {

int inputFd = -1;

// Runs the stages as main does, up to the grid, stopping at the first
// failure.
void Run(const Options& o) {
  Result<std::unique_ptr<SpectrumSource>> opened = o.recordFile ? OpenRecords(o) : OpenAudio(o);
  if (opened.failed()) return;
  SpectrumSource& source = *opened.value();
  const SourceFacts facts = source.Facts();
  Result<Plan> plan = MakePlan(o, facts);
  if (plan.failed()) return;
  const Result<LargeTransform> transform = PrepareTransform(plan.value().analysis);
  if (transform.failed()) return;
  if (plan.value().analysis.Streamed()) {
    GrowingGrid growing(plan.value().mapping);
    const Result<AnalysisReport> report = AnalyseStream(source, plan.value().analysis, transform.value(), growing);
    if (report.failed()) return;
    const Result<Plan> complete = Complete(plan.value(), o, facts, report.value().frames);
    if (complete.failed()) return;
    Result<std::unique_ptr<PlotGrid>> grid = PlotGrid::Make(complete.value().mapping);
    if (!grid.failed()) growing.Into(*grid.value());
  } else if (plan.value().analysis.blocks <= 4096) {
    // (A header that claims far more than the input holds makes a run of
    // zeros: the same code, slowly.)
    Result<std::unique_ptr<PlotGrid>> grid = PlotGrid::Make(plan.value().mapping);
    if (!grid.failed()) Analyse(source, plan.value().analysis, transform.value(), *grid.value());
  }
}

// The same input as numbers, into memory, as main writes them.
void RunArrays(Options o) {
  o.format = ImageFormat::kNpz;
  o.levels = o.merge == Merge::kMean;
  if (o.frequencyScale == FrequencyWarp::kMel) o.mels = 8;
  Result<std::unique_ptr<SpectrumSource>> opened = o.recordFile ? OpenRecords(o) : OpenAudio(o);
  if (opened.failed()) return;
  SpectrumSource& source = *opened.value();
  const SourceFacts facts = source.Facts();
  Result<Plan> plan = MakePlan(o, facts);
  if (plan.failed() || (!plan.value().analysis.Streamed() && plan.value().analysis.blocks > 4096)) return;
  const Result<LargeTransform> transform = PrepareTransform(plan.value().analysis);
  if (transform.failed()) return;
  std::string memory;
  std::mutex lock;  // the analysis's threads write at once
  ArrayTarget target;
  target.write = [&](std::uint64_t at, const unsigned char* bytes, std::size_t count) {
    const std::lock_guard<std::mutex> held(lock);
    if (at + count > (64u << 20)) return Failure::Output("too large for the fuzzer");
    if (memory.size() < at + count) memory.resize(at + count);
    memory.replace(at, count, reinterpret_cast<const char*>(bytes), count);
    return Failure::None();
  };
  target.resize = [&](std::uint64_t size) {
    memory.resize(size);
    return Failure::None();
  };
  const Plan& planned = plan.value();
  WriteArrays(
      source, planned, [&](long frames) { return Complete(planned, o, facts, frames); }, o, facts, transform.value(),
      target);
}

}  // namespace

void Die(const std::string&) { std::abort(); }
void Warn(const std::string&) {}
void AtFailure(void (*)()) {}

// libvorbis (through libsndfile) keeps its vorbis_info when an Ogg file's
// headers are broken; the leak is theirs, once per failed open.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

// The libraries' faults that the fuzzer is not to stop at (see the file).
extern "C" const char* __asan_default_options() { return "suppressions=" WAVSPEC_ASAN_SUPPRESSIONS; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  inputFd = memfd_create("plot-input", 0);
  if (inputFd < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned choice = data[0];
  if (ftruncate(inputFd, 0) != 0 || pwrite(inputFd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1))
    std::abort();
  Options o;
  o.input = "/proc/self/fd/" + std::to_string(inputFd);
  o.image = "/dev/null";
  o.recordFile = (choice & 1) != 0;
  o.points = 2 << ((choice >> 1) & 7);
  o.width = 32;
  o.height = 16;
  o.bare = true;  // the layout's text measuring would be most of the time
  o.log = (choice & 16) != 0;
  if (o.recordFile) o.rate = o.log ? 8000 : 0;
  if (o.log && !o.recordFile && size % 2 == 1) o.log = false, o.frequencyScale = FrequencyWarp::kMel;
  o.merge = (choice & 32) != 0 ? Merge::kMean : Merge::kMax;
  if ((choice >> 6) == 1) o.start = 0.01;
  if ((choice >> 6) == 2) o.end = 0.05;
  // Through a pipe: bytes that fit in its buffer (64 KiB on Linux) are all
  // written, and the pipe closed, before the read begins.
  int pipe[2] = {-1, -1};
  if ((choice >> 6) == 3 && !o.recordFile && size <= 65536) {
    if (pipe2(pipe, O_CLOEXEC) != 0) std::abort();
    if (size > 1 && write(pipe[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) std::abort();
    close(pipe[1]);
    o.input = "/proc/self/fd/" + std::to_string(pipe[0]);
  }
  Run(o);
  if (pipe[0] >= 0) {
    close(pipe[0]);
    // Read again from a pipe of its own for the arrays.
    if (pipe2(pipe, O_CLOEXEC) != 0) std::abort();
    if (size > 1 && write(pipe[1], data + 1, size - 1) != static_cast<ssize_t>(size - 1)) std::abort();
    close(pipe[1]);
    o.input = "/proc/self/fd/" + std::to_string(pipe[0]);
  }
  RunArrays(o);
  if (pipe[0] >= 0) close(pipe[0]);
  return 0;
}
