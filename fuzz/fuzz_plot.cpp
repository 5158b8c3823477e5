// libFuzzer target: wavspec-plot's reading and analysis of arbitrary bytes,
// as an audio file (any format libsndfile knows) or as a record file.
//
// The first input byte chooses the form and the options: bit 0 a record
// file, bits 1-3 N (2 << those bits: 2 to 256), bit 4 a log axis (with a
// rate for a record file), bit 5 the mean merge, bits 6-7 a part of the
// file. The rest is the file, in a memfd so that seeks and reads behave as
// on a disk file. Die throws here instead of exiting, so the fuzzer sees a
// refused file as a normal return; the picture is not drawn, nor its text
// measured.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "analysis.h"
#include "fail.h"
#include "options.h"
#include "plan.h"
#include "plot_grid.h"
#include "sources.h"

namespace {

struct Refused {};

int inputFd = -1;

}  // namespace

void Die(const std::string&) { throw Refused{}; }
void Warn(const std::string&) {}
void AtFailure(void (*)()) {}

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
  o.merge = (choice & 32) != 0 ? Merge::kMean : Merge::kMax;
  if ((choice >> 6) == 1) o.start = 0.01;
  if ((choice >> 6) == 2) o.end = 0.05;
  if ((choice >> 6) == 3 && !o.recordFile) o.duration = 0.002;
  try {
    const std::unique_ptr<SpectrumSource> source = o.recordFile ? OpenRecords(o) : OpenAudio(o);
    const SourceFacts facts = source->Facts();
    Plan plan = MakePlan(o, facts);
    // A memfd always has a length; a header that claims far more than the
    // input holds would make the run one of zeros, the same code slowly.
    if (plan.blocks < 0 || plan.blocks > 4096) return 0;
    PlotGrid grid(plan);
    const LargeTransform transform = PrepareTransform(plan);
    Analyse(*source, plan, transform, grid);
  } catch (const Refused&) {
  }
  return 0;
}
