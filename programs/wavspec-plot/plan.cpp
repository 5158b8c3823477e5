/*
 * Turns the parsed options and the facts read from the input into one Plan: which channels and
 * blocks to draw, the frequency and time scales, the picture's size and its texts. MakePlan drives
 * it all and fills the plan in an order that matters, since the block count needs N and the hop, a
 * bare picture's size needs the block count and the frequency range, and the layout needs
 * everything before it. Input that cannot be drawn goes to Die, and the code after each check
 * counts on not being reached then.
 */
#include "plan.h"

#include <algorithm>
#include <cstdio>

#include "fail.h"
#include "options.h"
#include "record_format.h"
#include "sources.h"
#include "window.h"

namespace {

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Hertz(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%g Hz", rate);
  return text;
}

// Options that one form of the command line does not take, and values that
// must go together.
void CheckCombinations(const Options& o) {
  if (!o.recordFile && o.rate > 0) Die("--rate is for record files: an audio file knows its rate");
  if (o.recordFile) {
    if (o.pointsGiven) Die("--points is for audio files: a record file's N is its POINTS operand");
    if (o.hop != 0) Die("--hop is for audio files: wavspec's records do not overlap");
    if (o.channel != 0) Die("--channel is for audio files: a record file has one channel");
    // Without a rate there are no hertz for these options to refer to.
    if ((o.log || o.fmin >= 0 || o.fmax >= 0) && o.rate == 0)
      Die("--log, --fmin and --fmax need --rate for a record file");
  }
  // A hop of 0 means not given and passes here; MakePlan picks the default.
  if (o.hop > o.points)
    Die("--hop takes a whole number from 1 to N = " + std::to_string(o.points) + ", not '" + std::to_string(o.hop) +
        "'");
  if (o.fmin >= 0 && o.fmax >= 0 && o.fmin >= o.fmax) Die("--fmin must be below --fmax");
}

// The panels, blocks and window of an audio file.
void PlanAudio(const Options& o, const SourceFacts& facts, Plan& plan) {
  if (o.channel > facts.channels)
    Die("--channel " + std::to_string(o.channel) + ": " + o.input + " has " + std::to_string(facts.channels) +
        (facts.channels == 1 ? " channel" : " channels"));
  // Channels count from 1, and 0 selects them all, one panel each.
  if (o.channel > 0) plan.channels = {o.channel};
  else
    for (int c = 1; c <= facts.channels; c++) plan.channels.push_back(c);
  // Must come before the block count: with too few samples the negative difference could round to
  // 0 and still give one block.
  if (facts.frames < plan.points)
    Die(o.input + " holds " + std::to_string(facts.frames) +
        " samples per channel, fewer than N = " + std::to_string(plan.points) + ": choose a smaller --points");
  // Only blocks that lie wholly inside the input count: 48000 frames with N = 1024 and hop 256
  // give 46976 / 256 = 183, plus the first, 184.
  plan.blocks = (facts.frames - plan.points) / plan.hop + 1;
  plan.window.resize(static_cast<std::size_t>(plan.points));
  FillWindow(plan.window.data(), plan.points);
}

// The records of a record file: whole ones only.
void PlanRecords(const Options& o, const SourceFacts& facts, Plan& plan) {
  const long recordBytes = RecordBytes(plan.points);
  if (facts.bytes % recordBytes != 0)
    Die(o.input + " holds " + std::to_string(facts.bytes) + " bytes, not a whole number of " +
        std::to_string(RecordValues(plan.points)) + "-value records (" + std::to_string(recordBytes) +
        " bytes each): is POINTS right?");
  plan.channels = {1};
  plan.blocks = facts.bytes / recordBytes;
}

// The frequencies drawn, in Hz (bins when the rate is unknown).
Scale FrequencyScale(const Options& o, double rate, int points) {
  const double nyquist = rate / 2;
  // A negative fmin or fmax means not given. A log axis cannot start at 0, so it starts at bin 1,
  // which is rate / N.
  double lo = o.fmin >= 0 ? o.fmin : (o.log ? rate / points : 0);
  const double hi = o.fmax >= 0 ? o.fmax : nyquist;
  if (hi > nyquist) Die("--fmax " + Hertz(hi) + " is above half the sample rate (" + Hertz(nyquist) + ")");
  if (lo >= hi) Die("--fmin " + Hertz(lo) + " is not below the top of the picture (" + Hertz(hi) + ")");
  // An explicit --fmin 0 with --log is raised to bin 1 as well.
  if (o.log && lo <= 0) lo = rate / points;
  // The 1 holds the place of the pixel count, which MakePlan sets once the height is known.
  return Scale{lo, hi, 1, o.log};
}

}  // namespace

Plan MakePlan(const Options& o, const SourceFacts& facts) {
  CheckCombinations(o);
  Plan plan;
  plan.points = o.points;
  // By default audio blocks overlap by three quarters, with a hop of at least 1, and records
  // follow one another without overlap.
  plan.hop = o.hop != 0 ? o.hop : (o.recordFile ? o.points : (o.points >= 4 ? o.points / 4 : 1));
  plan.fullScale = facts.fullScale;
  if (o.recordFile) PlanRecords(o, facts, plan);
  else PlanAudio(o, facts, plan);
  const long frames = o.recordFile ? plan.blocks * plan.points : facts.frames;

  const bool knownRate = facts.rate > 0;
  // Without a rate, frequencies count bins and times count records.
  const double rate = knownRate ? facts.rate : plan.points;
  plan.bins = RecordValues(plan.points);
  plan.binWidth = rate / plan.points;
  plan.frequency = FrequencyScale(o, rate, plan.points);
  plan.frequencyUnit = knownRate ? FrequencyUnit::kHz : FrequencyUnit::kBins;
  plan.timeUnit = knownRate ? TimeUnit::kSeconds : TimeUnit::kRecords;

  plan.width = o.width;
  plan.height = o.height;
  // One column per record, up to 2000.
  if (o.bare && !o.widthGiven) plan.width = static_cast<int>(std::min<long>(plan.blocks, 2000));
  if (o.bare && !o.heightGiven) {
    // One row per bin in range: at 48000 Hz and N = 1024 a bin is 46.875 Hz, so 1000 to 5000 Hz
    // gives 106 - 21 = 85 rows. A range inside one bin still gets a row.
    const long inRange =
        static_cast<long>(plan.frequency.hi / plan.binWidth) - static_cast<long>(plan.frequency.lo / plan.binWidth);
    plan.height = static_cast<int>(std::max(1L, std::min<long>(o.log ? plan.bins : inRange, plan.bins)));
  }
  // Multiplied as doubles, so that large sizes cannot overflow an int before they are refused.
  if (static_cast<double>(plan.width) * plan.height * plan.Panels() > 256.0 * 1024 * 1024)
    Die("the plot would hold more than 256 million pixels: lower --width or --height, or pick a --channel");
  plan.frequency.pixels = plan.height;

  // The whole input along the time axis; record b stands for the hop
  // around its block's centre, (b hop + N/2) / rate. A bare picture of one
  // column per record spans the records exactly.
  plan.first = (plan.points / 2.0 - plan.hop / 2.0) / rate;
  plan.step = plan.hop / rate;
  plan.time = Scale{0, static_cast<double>(frames) / rate, static_cast<double>(plan.width)};
  if (o.bare && !o.widthGiven)
    plan.time =
        Scale{plan.first, plan.first + static_cast<double>(plan.blocks) * plan.step, static_cast<double>(plan.width)};

  plan.range = o.range != 0 ? o.range : (o.recordFile ? 80 : 120);
  plan.levelUnit = plan.fullScale ? "dBFS" : "dB re max";
  plan.gray = o.gray;
  plan.bare = o.bare;
  plan.title = BaseName(o.input) + "  \u00b7  " + (knownRate ? Hertz(facts.rate) + "  \u00b7  " : "") +
               "N = " + std::to_string(plan.points) + ", hop " + std::to_string(plan.hop) + "  \u00b7  Blackman window";
  for (int c : plan.channels) plan.panelNames.push_back("Channel " + std::to_string(c));

  if (plan.bare) {
    // Panels stacked without gaps.
    if (static_cast<long>(plan.height) * plan.Panels() > kMaxSurface)
      Die("the picture would be taller than 32767 pixels: lower --height or pick a --channel");
  } else {
    plan.layout = ArrangePicture(plan);
  }
  return plan;
}
