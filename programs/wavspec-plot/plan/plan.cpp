#include "plan/plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/failure.h"
#include "options/options.h"
#include "record_format.h"
#include "input/sources.h"
#include "window.h"

namespace {

// A page holds at most this many values (all panels), so that it stays a
// few megabytes: four columns per pixel of 1200 and 512 bins, for two
// channels.
const double kMaxPageCells = 4.0 * 1200 * 512 * 2;

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Hertz(double hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g Hz", hz);
  return text;
}

// Text as valid UTF-8: each byte that does not belong to a well-formed
// sequence becomes U+FFFD, so any file name can stand in the title.
std::string ValidUtf8(const std::string& text) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = length > 0 && i + length <= n;
    for (std::size_t k = 1; ok && k < length; k++) ok = (s[i + k] & 0xC0) == 0x80;
    if (ok && length > 1) {
      // No overlong forms, surrogates or values past U+10FFFF.
      unsigned long cp = c & (0x7F >> length);
      for (std::size_t k = 1; k < length; k++) cp = cp << 6 | (s[i + k] & 0x3F);
      const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= smallest[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok && c >= 0x20 && c != 0x7F) out.append(text, i, length);
    else if (ok) out += ' ';  // control characters
    else out += "\uFFFD";
    i += ok ? length : 1;
  }
  return out;
}

// Every refusal of the plan names the input, so that the errors of a batch
// can be told apart.
[[noreturn]] void Refuse(const Options& o, const std::string& message) { Die(ShownName(o.input) + ": " + message); }

// Options that one form of the command line does not take, and values that
// must go together.
void CheckCombinations(const Options& o) {
  if (!o.recordFile && o.rate > 0) Refuse(o, "--rate is for record files: an audio file knows its rate");
  if (o.recordFile) {
    if (o.pointsGiven) Refuse(o, "--points is for audio files: a record file's N is its POINTS operand");
    if (o.hop != 0) Refuse(o, "--hop is for audio files: wavspec's records do not overlap");
    if (o.channel != 0) Refuse(o, "--channel is for audio files: a record file has one channel");
    if (o.windowGiven) Refuse(o, "--window is for audio files: wavspec's records were made with the Blackman window");
    if ((o.log || o.fmin >= 0 || o.fmax >= 0) && o.rate == 0)
      Refuse(o, "--log, --fmin and --fmax need --rate for a record file");
  }
  if (o.hop > o.points)
    Refuse(o, "--hop takes a whole number from 1 to N = " + std::to_string(o.points) + ", not '" +
                  std::to_string(o.hop) + "'");
  if (o.recordFile && o.rate == 0 && (o.start >= 0 || o.end >= 0 || o.duration > 0))
    Refuse(o, "--start, --end and --duration need --rate for a record file");
  if (o.fmin >= 0 && o.fmax >= 0 && o.fmin >= o.fmax) Refuse(o, "--fmin must be below --fmax");
  if (o.format == ImageFormat::kHtml && o.bare) Refuse(o, "--bare is for pictures: a page draws its own axes");
  if (o.format == ImageFormat::kHtml && o.scale != 1)
    Refuse(o, "--scale is for pictures: a page's plot is --width by --height CSS pixels");
}

long FloorDiv(long a, long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
long CeilDiv(long a, long b) { return -FloorDiv(-a, b); }

// The panels and window of an audio file.
void PlanChannels(const Options& o, const SourceFacts& facts, Plan& plan) {
  if (o.channel > facts.channels)
    Refuse(o, "--channel " + std::to_string(o.channel) + ", but the file has " + std::to_string(facts.channels) +
                  (facts.channels == 1 ? " channel" : " channels"));
  if (o.channel > 0) plan.channels = {o.channel};
  else
    for (int c = 1; c <= facts.channels; c++) plan.channels.push_back(c);
  plan.window.resize(static_cast<std::size_t>(plan.points));
  FillAnalysisWindow(o.window, plan.window.data(), plan.points);
  plan.gain = CoherentGain(plan.window.data(), plan.points);
}

// The part [start, end) of `frames` samples (-1: unknown) at `rate`, from
// --start, --end and --duration.
void PlanPart(const Options& o, long frames, double rate, Plan& plan) {
  auto samples = [rate](double seconds) { return static_cast<long>(std::llround(std::min(seconds * rate, 0x1p52))); };
  plan.partStart = o.start >= 0 ? samples(o.start) : 0;
  long end = frames;
  if (o.end >= 0) end = samples(o.end);
  if (o.duration > 0) end = plan.partStart + std::max(1L, samples(o.duration));
  if (frames >= 0 && plan.partStart >= frames)
    Refuse(o, "--start " + Duration(o.start) + " is at or past the end of the input (" +
                  Duration(static_cast<double>(frames) / rate) + ")");
  if (end >= 0 && end <= plan.partStart)
    Refuse(o, "--end " + Duration(o.end) + " is not after --start " + Duration(o.start < 0 ? 0 : o.start));
  plan.partEnd = frames >= 0 && (end < 0 || end > frames) ? frames : end;
}

// The blocks of the part: every block whose span, the hop around its centre,
// reaches into the part (so every block that overlaps it, but for those
// that would be drawn wholly outside).
// (A part of one sample or more always has one.)
long FirstBlockFor(const Plan& plan, long start) {
  return FloorDiv(2 * start - plan.points - plan.hop, 2L * plan.hop) + 1;
}

// The frequencies shown, in Hz (bins when the rate is unknown), refused in
// the terms of the options given and of what the file allows.
Scale FrequencyScale(const Options& o, double rate, int points) {
  const double nyquist = rate / 2, bin = rate / points;
  const double hi = o.fmax >= 0 ? o.fmax : nyquist;
  if (hi > nyquist) Refuse(o, "--fmax " + Hertz(hi) + " is above half the sample rate (" + Hertz(nyquist) + ")");
  double lo = o.fmin >= 0 ? o.fmin : 0;
  if (o.log) {
    // A logarithmic axis starts above 0: at the lowest bin unless told.
    if (o.fmin == 0)
      Refuse(o, "--log needs --fmin above 0 Hz (without it the axis starts at one bin, " + Hertz(bin) + ")");
    if (o.fmin < 0) {
      lo = bin;
      if (lo >= hi)
        Refuse(o, std::string(o.fmax >= 0 ? "--fmax " + Hertz(hi) + " is" : "half the sample rate is") +
                      " not above the lowest bin (" + Hertz(bin) + " at N = " + std::to_string(points) +
                      "), where --log starts: give --fmin" + (o.fmax >= 0 ? "" : " or a larger --points"));
    }
  }
  if (lo >= hi) Refuse(o, "--fmin " + Hertz(lo) + " is not below the top of the axis (" + Hertz(hi) + ")");
  // Narrower than a bin, the plot would show one bin's colour stretched.
  if (hi - lo < bin)
    Refuse(o, "--fmin and --fmax are less than one frequency bin apart (" + Hertz(bin) +
                  " at N = " + std::to_string(points) + ")");
  return Scale{lo, hi, 1, o.log};
}

std::string Title(const Options& o, const SourceFacts& facts, const Plan& plan) {
  if (o.noTitle) return "";
  if (o.titleGiven) return ValidUtf8(o.title);
  const std::string dot = "  \u00b7  ";
  return plan.file + dot + (facts.rate > 0 ? Hertz(facts.rate) + dot : "") + "N = " + std::to_string(plan.points) +
         ", hop " + std::to_string(plan.hop) + dot + plan.windowName;
}

int Scaled(int pixels, double scale) { return std::max(1, static_cast<int>(std::lround(pixels * scale))); }

}  // namespace

long LastBlockFor(const Plan& plan, long end) { return CeilDiv(2 * end - plan.points + plan.hop, 2L * plan.hop) - 1; }

Plan MakePlan(const Options& o, const SourceFacts& facts) {
  CheckCombinations(o);
  Plan plan;
  plan.points = o.points;
  plan.fullScale = facts.fullScale;
  plan.unit = facts.unit;
  plan.merge = o.merge;
  plan.format = o.format;
  plan.scale = o.scale;
  const bool knownRate = facts.rate > 0;
  // Without a rate, frequencies count bins and times count records.
  const double rate = knownRate ? facts.rate : plan.points;
  plan.bins = RecordValues(plan.points);
  plan.binWidth = rate / plan.points;
  plan.frequency = FrequencyScale(o, rate, plan.points);
  plan.frequencyUnit = knownRate ? FrequencyUnit::kHz : FrequencyUnit::kBins;
  plan.timeUnit = knownRate ? TimeUnit::kSeconds : TimeUnit::kRecords;
  plan.width = Scaled(o.width, o.scale);
  plan.height = Scaled(o.height, o.scale);
  if (plan.format == ImageFormat::kHtml) {
    // Every bin, and up to four columns per pixel of the page's plot.
    plan.viewWidth = o.width;
    plan.viewHeight = o.height;
    plan.view = plan.frequency;
    plan.view.pixels = o.height;
    plan.height = plan.bins;
    plan.frequency = Scale{0, plan.bins * plan.binWidth, static_cast<double>(plan.bins)};
  } else if (o.bare && !o.heightGiven) {
    // One row per bin in range.
    const long inRange =
        static_cast<long>(plan.frequency.hi / plan.binWidth) - static_cast<long>(plan.frequency.lo / plan.binWidth);
    plan.height =
        Scaled(static_cast<int>(std::max(1L, std::min<long>(o.log ? plan.bins : inRange, plan.bins))), o.scale);
  }
  plan.frequency.pixels = plan.height;

  if (o.recordFile) {
    const long recordBytes = RecordBytes(plan.points);
    if (facts.bytes % recordBytes != 0)
      Refuse(o, std::to_string(facts.bytes) + " bytes, not a whole number of " +
                    std::to_string(RecordValues(plan.points)) + "-value records (" + std::to_string(recordBytes) +
                    " bytes each): is POINTS right?");
    plan.channels = {1};
    plan.hop = plan.points;
  } else {
    PlanChannels(o, facts, plan);
    if (facts.frames == 0) Refuse(o, "no samples");
  }
  const long frames = o.recordFile ? facts.bytes / RecordBytes(plan.points) * plan.points : facts.frames;
  if (frames < 0) {
    // A stream: N/4 between blocks (a hop that fits needs the length), the
    // rest once it has been read.
    plan.hop = o.hop != 0 ? o.hop : std::max(1, plan.points / 4);
    PlanPart(o, -1, rate, plan);
    plan.firstBlock = FirstBlockFor(plan, plan.partStart);
    plan.blocks = -1;
    // Every check that does not wait for the length, now, on the widest plot
    // the stream could give (a picture's size does not depend on its time
    // axis); the grid that gathers the stream is made for that width.
    Plan widest = plan;
    FinishPlan(widest, o, facts, plan.partStart + (1L << 40));
    plan.width = widest.width;
    return plan;
  }
  FinishPlan(plan, o, facts, frames);
  return plan;
}

void FinishPlan(Plan& plan, const Options& o, const SourceFacts& facts, long frames) {
  const bool streamed = plan.blocks < 0;  // hop and first block already fixed
  const bool knownRate = facts.rate > 0;
  const double rate = knownRate ? facts.rate : plan.points;
  if (frames == 0) Refuse(o, "no samples");
  PlanPart(o, frames, rate, plan);
  const long part = plan.partEnd - plan.partStart;
  if (o.recordFile) {
    // The records that overlap the part.
    plan.firstBlock = plan.partStart / plan.points;
    plan.blocks = CeilDiv(plan.partEnd, plan.points) - plan.firstBlock;
  } else {
    // N/4 between blocks, or less, so that every column of the plot (or of
    // the page's data) gets a block of its own.
    if (!streamed) {
      const long columns = plan.format == ImageFormat::kHtml ? 4L * plan.viewWidth : plan.width;
      plan.hop = o.hop != 0
                     ? o.hop
                     : static_cast<int>(std::max(1L, std::min<long>(std::max(1, plan.points / 4), part / columns)));
      plan.firstBlock = FirstBlockFor(plan, plan.partStart);
    }
    plan.blocks = LastBlockFor(plan, plan.partEnd) - plan.firstBlock + 1;
  }
  if (o.recordFile) plan.first = static_cast<double>(plan.firstBlock) * plan.points / rate;
  else plan.first = (static_cast<double>(plan.firstBlock) * plan.hop + plan.points / 2.0 - plan.hop / 2.0) / rate;
  plan.step = plan.hop / rate;
  // The records span [first, first + blocks step); the axis the part.
  const Scale records{plan.first, plan.first + static_cast<double>(plan.blocks) * plan.step, 1};
  const Scale axis{static_cast<double>(plan.partStart) / rate, static_cast<double>(plan.partEnd) / rate, 1};
  plan.reachEdges = true;

  if (plan.format == ImageFormat::kHtml) {
    const double cells = kMaxPageCells / plan.Panels() / plan.bins;
    plan.width = static_cast<int>(std::max(1.0, std::min({4.0 * o.width, static_cast<double>(plan.blocks), cells})));
    // One column per record when they fit, across the records' own span.
    plan.time = plan.width == plan.blocks ? records : axis;
    plan.reachEdges = plan.width != plan.blocks;
    plan.viewTime = Scale{axis.lo, axis.hi, static_cast<double>(o.width)};
  } else {
    if (o.bare && !o.widthGiven) plan.width = Scaled(static_cast<int>(std::min<long>(plan.blocks, 2000)), o.scale);
    // The part along the time axis; a bare picture of one column per record
    // spans the records exactly.
    plan.time = axis;
    if (o.bare && !o.widthGiven) plan.time = records, plan.reachEdges = false;
  }
  plan.time.pixels = plan.width;
  if (static_cast<double>(plan.width) * plan.height * plan.Panels() > 256.0 * 1024 * 1024)
    Refuse(o,
           "the plot would hold more than 256 million pixels: lower --width, --height or --scale, or pick a --channel");

  plan.top = o.top;
  plan.range = o.range != 0 ? o.range : (o.recordFile ? 80 : 120);
  plan.levelUnit = plan.fullScale ? "dBFS" : "dB re max";
  plan.colormap = o.colormap;
  plan.bare = o.bare;
  plan.file = o.input == "/dev/stdin" ? ShownName("-") : ValidUtf8(BaseName(ShownName(o.input)));
  plan.windowName = WindowTitle(o.window);
  plan.title = Title(o, facts, plan);
  plan.panelNames.clear();
  for (int c : plan.channels) plan.panelNames.push_back("Channel " + std::to_string(c));

  if (plan.format == ImageFormat::kHtml) return;
  if (plan.bare) {
    // Panels stacked without gaps.
    if (static_cast<long>(plan.height) * plan.Panels() > kMaxSurface)
      Refuse(o, "the picture would be taller than 32767 pixels: lower --height or --scale, or pick a --channel");
  } else {
    plan.layout = ArrangePicture(plan);
    if (plan.layout.width > kMaxSurface || plan.layout.height > kMaxSurface)
      Refuse(o, "the picture would be " + std::to_string(plan.layout.width) + " x " +
                    std::to_string(plan.layout.height) +
                    " pixels, more than 32767 either way: lower --width, --height or --scale, or pick a --channel");
  }
}
