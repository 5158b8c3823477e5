#include "plan/plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "options/options.h"
#include "plan/source_facts.h"
#include "record_format.h"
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

// A frequency as short as it can be written and still be read back as the
// same number (6 significant digits at least): 4000.0001 is not 4000.
std::string Hertz(double hz) {
  char text[40];
  for (int digits = 6; digits <= 17; digits++) {
    std::snprintf(text, sizeof text, "%.*g", digits, hz);
    if (std::strtod(text, nullptr) == hz) break;
  }
  return std::string(text) + " Hz";
}

// Text as valid UTF-8: each byte that does not belong to a well-formed
// sequence, and each noncharacter, becomes U+FFFD, so any file name can
// stand in the title.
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
      // Noncharacters (U+FDD0 ... U+FDEF, and the last two of every plane)
      // are well formed, but cairo refuses them: each is replaced too.
      if (ok && ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)) {
        out += "\uFFFD";
        i += length;
        continue;
      }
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
Failure Refuse(const Options& o, const std::string& message) {
  return Failure::Refused(ShownName(o.input) + ": " + message);
}

// Options that one form of the command line does not take, and values that
// must go together.
Failure CheckCombinations(const Options& o) {
  if (!o.recordFile && o.rate > 0) return Refuse(o, "--rate is for record files: an audio file knows its rate");
  if (o.recordFile) {
    if (o.pointsGiven) return Refuse(o, "--points is for audio files: a record file's N is its POINTS operand");
    if (o.hop != 0) return Refuse(o, "--hop is for audio files: wavspec's records do not overlap");
    if (o.channel != 0) return Refuse(o, "--channel is for audio files: a record file has one channel");
    if (o.windowGiven)
      return Refuse(o, "--window is for audio files: wavspec's records were made with the Blackman window");
    if ((o.log || o.frequencyScale != FrequencyWarp::kLinear || o.fmin >= 0 || o.fmax >= 0) && o.rate == 0)
      return Refuse(o, "--log, --frequency-scale, --fmin and --fmax need --rate for a record file");
  }
  if (o.hop > o.points)
    return Refuse(o, "--hop takes a whole number from 1 to N = " + std::to_string(o.points) + ", not '" +
                         std::to_string(o.hop) + "'");
  if (o.recordFile && o.rate == 0 && (o.start >= 0 || o.end >= 0 || o.duration > 0))
    return Refuse(o, "--start, --end and --duration need --rate for a record file");
  if (o.fmin >= 0 && o.fmax >= 0 && o.fmin >= o.fmax) return Refuse(o, "--fmin must be below --fmax");
  if (o.format == ImageFormat::kHtml && o.bare) return Refuse(o, "--bare is for pictures: a page draws its own axes");
  if (o.soundGiven && o.format != ImageFormat::kHtml)
    return Refuse(o, "--audio and --no-audio are for pages (.html): a picture has no sound");
  if (o.sound == Options::Sound::kAlways && o.recordFile)
    return Refuse(o, "--audio is for audio files: a record file holds spectra, not sound");
  if (o.format == ImageFormat::kHtml && o.scale != 1)
    return Refuse(o, "--scale is for pictures: a page's plot is --width by --height CSS pixels");
  return Failure::None();
}

long FloorDiv(long a, long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
long CeilDiv(long a, long b) { return -FloorDiv(-a, b); }

// The panels and window of an audio file.

}  // namespace

std::string ChannelName(int channel, int count) {
  static const char* const kStereo[] = {"Left", "Right"};
  static const char* const kSurround51[] = {"L", "R", "C", "LFE", "Ls", "Rs"};
  static const char* const kSurround71[] = {"L", "R", "C", "LFE", "Lb", "Rb", "Ls", "Rs"};
  if (count == 2 && channel <= 2) return kStereo[channel - 1];
  if (count == 6 && channel <= 6) return kSurround51[channel - 1];
  if (count == 8 && channel <= 8) return kSurround71[channel - 1];
  return "Channel " + std::to_string(channel);
}

double WindowNoiseBandwidth(const Analysis& analysis) {
  if (!analysis.window.empty()) return NoiseBandwidth(analysis.window.data(), analysis.points);
  std::vector<double> blackman(static_cast<std::size_t>(analysis.points));
  FillAnalysisWindow(WindowChoice{}, blackman.data(), analysis.points);
  return NoiseBandwidth(blackman.data(), analysis.points);
}

namespace {

Failure PlanChannels(const Options& o, const SourceFacts& facts, Analysis& a) {
  if (o.channel > facts.channels)
    return Refuse(o, "--channel " + std::to_string(o.channel) + ", but the file has " + std::to_string(facts.channels) +
                         (facts.channels == 1 ? " channel" : " channels"));
  if (o.channel > 0) a.channels = {o.channel};
  else
    for (int c = 1; c <= facts.channels; c++) a.channels.push_back(c);
  a.window.resize(static_cast<std::size_t>(a.points));
  FillAnalysisWindow(o.window, a.window.data(), a.points);
  a.gain = CoherentGain(a.window.data(), a.points);
  return Failure::None();
}

// The part [start, end) of `frames` samples (-1: unknown) at `rate`, from
// --start, --end and --duration.
Failure PlanPart(const Options& o, long frames, double rate, Analysis& a) {
  auto samples = [rate](double seconds) { return static_cast<long>(std::llround(std::min(seconds * rate, 0x1p52))); };
  a.partStart = o.start >= 0 ? samples(o.start) : 0;
  long end = frames;
  if (o.end >= 0) end = samples(o.end);
  if (o.duration > 0) end = a.partStart + std::max(1L, samples(o.duration));
  if (frames >= 0 && a.partStart >= frames)
    return Refuse(o, "--start " + Duration(o.start) + " is at or past the end of the input (" +
                         Duration(static_cast<double>(frames) / rate) + ")");
  if (end >= 0 && end <= a.partStart)
    return Refuse(o, "--end " + Duration(o.end) + " is not after --start " + Duration(o.start < 0 ? 0 : o.start));
  a.partEnd = frames >= 0 && (end < 0 || end > frames) ? frames : end;
  a.cutAtEnd = frames >= 0 && end > frames;
  return Failure::None();
}

// The blocks of the part: every block whose span, the hop around its centre,
// reaches into the part (so every block that overlaps it, but for those
// that would be drawn wholly outside).
// (A part of one sample or more always has one.)
long FirstBlockFor(const Analysis& a, long start) { return FloorDiv(2 * start - a.points - a.hop, 2L * a.hop) + 1; }

// The frequencies shown, in Hz (bins when the rate is unknown), refused in
// the terms of the options given and of what the file allows.
Result<Scale> FrequencyScale(const Options& o, double rate, int points) {
  const double nyquist = rate / 2, bin = rate / points;
  const double hi = o.fmax >= 0 ? o.fmax : nyquist;
  if (hi > nyquist) return Refuse(o, "--fmax " + Hertz(hi) + " is above half the sample rate (" + Hertz(nyquist) + ")");
  double lo = o.fmin >= 0 ? o.fmin : 0;
  if (o.log) {
    // A logarithmic axis starts above 0: at the lowest bin unless told.
    if (o.fmin == 0)
      return Refuse(o, "--log needs --fmin above 0 Hz (without it the axis starts at one bin, " + Hertz(bin) + ")");
    if (o.fmin < 0) {
      lo = bin;
      if (lo >= hi)
        return Refuse(o, std::string(o.fmax >= 0 ? "--fmax " + Hertz(hi) + " is" : "half the sample rate is") +
                             " not above the lowest bin (" + Hertz(bin) + " at N = " + std::to_string(points) +
                             "), where --log starts: give --fmin" + (o.fmax >= 0 ? "" : " or a larger --points"));
    }
  }
  if (lo >= hi) return Refuse(o, "--fmin " + Hertz(lo) + " is not below the top of the axis (" + Hertz(hi) + ")");
  // Narrower than a bin, the plot would show one bin's colour stretched.
  if (hi - lo < bin)
    return Refuse(o, "--fmin and --fmax are less than one frequency bin apart (" + Hertz(bin) +
                         " at N = " + std::to_string(points) + ")");
  Scale scale{lo, hi, 1, o.log};
  if (o.frequencyScale != FrequencyWarp::kLog) scale.warp = o.frequencyScale;
  scale.melFormula = o.melFormula;
  return scale;
}

std::string Title(const Options& o, const SourceFacts& facts, const Analysis& a, const Labels& l) {
  if (o.noTitle) return "";
  if (o.titleGiven) return ValidUtf8(o.title);
  const std::string dot = "  \u00b7  ";
  return l.file + dot + (facts.rate > 0 ? Hertz(facts.rate) + dot : "") + "N = " + std::to_string(a.points) + ", hop " +
         std::to_string(a.hop) + dot + l.windowName;
}

int Scaled(int pixels, double scale) { return std::max(1, static_cast<int>(std::lround(pixels * scale))); }

// The rest of the plan once the input's length is known: `frames` samples
// per channel. A stream's hop and first block are fixed already.
Failure Finish(Plan& plan, const Options& o, const SourceFacts& facts, long frames) {
  Analysis& a = plan.analysis;
  PlotMapping& m = plan.mapping;
  Labels& l = plan.labels;
  const bool streamed = a.blocks < 0;
  const bool knownRate = facts.rate > 0;
  const double rate = knownRate ? facts.rate : a.points;
  if (frames == 0) return Refuse(o, "no samples");
  if (Failure f = PlanPart(o, frames, rate, a); f.failed()) return f;
  const long part = a.partEnd - a.partStart;
  if (o.recordFile) {
    // The records that overlap the part.
    a.firstBlock = a.partStart / a.points;
    a.blocks = CeilDiv(a.partEnd, a.points) - a.firstBlock;
  } else {
    // N/4 between blocks, or less, so that every column of the plot (or of
    // the page's data) gets a block of its own.
    if (!streamed) {
      const long columns = l.format == ImageFormat::kHtml ? 4L * o.width : m.width;
      a.hop = o.hop != 0 ? o.hop
                         : static_cast<int>(std::max(1L, std::min<long>(std::max(1, a.points / 4), part / columns)));
      // Arrays have no columns: N/4, whatever the length.
      if (IsArrayFormat(l.format)) a.hop = o.hop != 0 ? o.hop : std::max(1, a.points / 4);
      a.firstBlock = FirstBlockFor(a, a.partStart);
    }
    a.blocks = LastBlockFor(a, a.partEnd) - a.firstBlock + 1;
  }
  m.blocks = a.blocks;
  if (o.recordFile) m.first = static_cast<double>(a.firstBlock) * a.points / rate;
  else m.first = (static_cast<double>(a.firstBlock) * a.hop + a.points / 2.0 - a.hop / 2.0) / rate;
  m.step = a.hop / rate;
  // The records span [first, first + blocks step); the axis the part.
  const Scale records{m.first, m.first + static_cast<double>(a.blocks) * m.step, 1};
  const Scale axis{static_cast<double>(a.partStart) / rate, static_cast<double>(a.partEnd) / rate, 1};
  m.reachEdges = true;

  if (l.format == ImageFormat::kHtml) {
    const double cells = kMaxPageCells / a.Panels() / m.bins;
    m.width = static_cast<int>(std::max(1.0, std::min({4.0 * o.width, static_cast<double>(a.blocks), cells})));
    // One column per record when they fit, across the records' own span.
    m.time = m.width == a.blocks ? records : axis;
    m.reachEdges = m.width != a.blocks;
    l.viewTime = Scale{axis.lo, axis.hi, static_cast<double>(o.width)};
    // The sound of the part drawn, where it can be read again.
    const double seconds = static_cast<double>(a.partEnd - a.partStart) / rate;
    l.sound = false;
    if (o.recordFile) l.noSound = "a record file holds spectra, not sound";
    else if (o.sound == Options::Sound::kNever) l.noSound = "left out (--no-audio)";
    else if (streamed) l.noSound = "the input was a stream, read once";
    else if (o.sound == Options::Sound::kAuto && seconds > kSoundByDefault)
      l.noSound = "the part is longer than 10 minutes (--audio holds it)";
    else l.sound = true, l.noSound.clear();
  } else {
    if (o.bare && !o.widthGiven) m.width = Scaled(static_cast<int>(std::min<long>(a.blocks, 2000)), o.scale);
    // The part along the time axis; a bare picture of one column per record
    // spans the records exactly.
    m.time = axis;
    if (o.bare && !o.widthGiven) m.time = records, m.reachEdges = false;
  }
  m.time.pixels = m.width;
  if (static_cast<double>(m.width) * m.height * a.Panels() > 256.0 * 1024 * 1024)
    return Refuse(
        o, "the plot would hold more than 256 million pixels: lower --width, --height or --scale, or pick a --channel");

  l.title = Title(o, facts, a, l);
  // Panels stacked without gaps.
  if (l.bare && static_cast<long>(m.height) * a.Panels() > kMaxSurface)
    return Refuse(o, "the picture would be taller than 32767 pixels: lower --height or --scale, or pick a --channel");
  return Failure::None();
}

}  // namespace

long LastBlockFor(const Analysis& a, long end) { return CeilDiv(2 * end - a.points + a.hop, 2L * a.hop) - 1; }

Result<Plan> MakePlan(const Options& o, const SourceFacts& facts) {
  if (Failure f = CheckCombinations(o); f.failed()) return f;
  Plan plan;
  Analysis& a = plan.analysis;
  PlotMapping& m = plan.mapping;
  Labels& l = plan.labels;
  a.points = o.points;
  a.fullScale = m.fullScale = facts.fullScale;
  a.unit = facts.unit;
  m.merge = o.merge;
  l.format = o.format;
  l.scale = o.scale;
  const bool knownRate = facts.rate > 0;
  // Without a rate, frequencies count bins and times count records.
  const double rate = knownRate ? facts.rate : a.points;
  m.bins = RecordValues(a.points);
  m.binWidth = rate / a.points;
  Result<Scale> frequency = FrequencyScale(o, rate, a.points);
  if (frequency.failed()) return frequency.failure();
  m.frequency = frequency.value();
  l.frequencyUnit = knownRate ? FrequencyUnit::kHz : FrequencyUnit::kBins;
  l.timeUnit = knownRate ? TimeUnit::kSeconds : TimeUnit::kRecords;
  m.width = Scaled(o.width, o.scale);
  m.height = Scaled(o.height, o.scale);
  if (l.format == ImageFormat::kHtml) {
    // Every bin, and up to four columns per pixel of the page's plot.
    l.viewWidth = o.width;
    l.viewHeight = o.height;
    l.viewFrequency = m.frequency;
    l.viewFrequency.pixels = o.height;
    m.height = m.bins;
    m.frequency = Scale{0, m.bins * m.binWidth, static_cast<double>(m.bins)};
  } else if (o.bare && !o.heightGiven) {
    // One row per bin in range.
    const long inRange =
        static_cast<long>(m.frequency.hi / m.binWidth) - static_cast<long>(m.frequency.lo / m.binWidth);
    m.height = Scaled(static_cast<int>(std::max(1L, std::min<long>(o.log ? m.bins : inRange, m.bins))), o.scale);
  }
  m.frequency.pixels = m.height;

  if (o.recordFile) {
    const long recordBytes = RecordBytes(a.points);
    if (facts.bytes % recordBytes != 0)
      return Refuse(o, std::to_string(facts.bytes) + " bytes, not a whole number of " +
                           std::to_string(RecordValues(a.points)) + "-value records (" + std::to_string(recordBytes) +
                           " bytes each): is POINTS right?");
    a.channels = {1};
    a.hop = a.points;
  } else {
    if (Failure f = PlanChannels(o, facts, a); f.failed()) return f;
    if (facts.frames == 0) return Refuse(o, "no samples");
  }
  m.panels = a.Panels();
  if (o.bare && !o.heightGiven && static_cast<long>(m.height) * m.panels > kMaxSurface) {
    // One row per bin would be taller than a picture can be: as many rows
    // as fit, the bins merged into them.
    m.height = kMaxSurface / m.panels;
    m.frequency.pixels = m.height;
  }
  l.top = o.top;
  l.range = o.range != 0 ? o.range : (o.recordFile ? 80 : 120);
  l.levelUnit = a.fullScale ? "dBFS" : "dB re max";
  l.colormap = o.colormap;
  l.bare = o.bare;
  l.input = ShownName(o.input);
  l.file = o.input == "-" || o.input == "/dev/stdin" ? "standard input" : ValidUtf8(BaseName(o.input));
  l.windowName = WindowTitle(o.window);
  for (int c : a.channels) l.panelNames.push_back(ChannelName(c, o.recordFile ? 1 : facts.channels));

  const long frames = o.recordFile ? facts.bytes / RecordBytes(a.points) * a.points : facts.frames;
  if (frames < 0) {
    // A stream: N/4 between blocks (a hop that fits needs the length), the
    // rest once it has been read.
    a.hop = o.hop != 0 ? o.hop : std::max(1, a.points / 4);
    if (Failure f = PlanPart(o, -1, rate, a); f.failed()) return f;
    a.firstBlock = FirstBlockFor(a, a.partStart);
    a.blocks = -1;
    // Every check that does not wait for the length, now, on the widest plot
    // the stream could give; the grid that gathers the stream is made for
    // that width, and the layout is checked on it.
    Plan widest = plan;
    if (Failure f = Finish(widest, o, facts, a.partStart + (1L << 40)); f.failed()) return f;
    plan.mapping = widest.mapping;
    plan.mapping.blocks = -1;
    plan.labels = widest.labels;
    if (Failure f = PlanArrays(o, facts, plan); f.failed()) return f;
    return plan;
  }
  if (Failure f = Finish(plan, o, facts, frames); f.failed()) return f;
  if (Failure f = PlanArrays(o, facts, plan); f.failed()) return f;
  return plan;
}

Result<Plan> Complete(const Plan& streamed, const Options& o, const SourceFacts& facts, long frames) {
  Plan plan = streamed;
  plan.analysis.blocks = -1;  // hop and first block as the stream was read with
  if (Failure f = Finish(plan, o, facts, frames); f.failed()) return f;
  if (Failure f = PlanArrays(o, facts, plan); f.failed()) return f;
  return plan;
}
