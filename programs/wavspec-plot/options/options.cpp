/*
 * Reads the command line into a CommandLine that holds either the options or a text to print, or
 * into a Failure with one message. One table, kOptions, serves both the parser and the help: each
 * row names an option, describes it and stores its value. Parse lets each option act in the order
 * typed, then uses the count and form of the operands to tell an audio file from a record file and
 * checks the options against each other. Refusals and requests for the help or version leave as
 * exceptions, which ParseCommandLine catches.
 */
#include "options/options.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/names.h"
#include "wavspec_config.h"

namespace {

// Whether two names are one file: the same text, or an existing file
// reached by both.
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // Comparing device and inode sees through links and other spellings, such as ./a.wav for a.wav.
  // A file that does not exist yet has no inode, so there only the text decides.
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

const char kUsageHead[] =
    "Usage: wavspec-plot [OPTIONS] INPUT IMAGE\n"
    "       wavspec-plot [OPTIONS] SPECTRUM POINTS IMAGE\n"
    "\n"
    "Draws a spectrogram, with a time axis, a frequency axis and a colour bar in\n"
    "dB. INPUT is an audio file of any format libsndfile reads (WAV of any sample\n"
    "format, AIFF, FLAC, Ogg/Vorbis, ...), or - to read standard input (a pipe\n"
    "is read to its end); SPECTRUM is a record file that wavspec wrote with\n"
    "POINTS points. IMAGE's extension chooses the format: .png, .svg, .pdf, or\n"
    ".html for a page to zoom and measure in a browser; - writes a PNG to\n"
    "standard output. .npz, .npy and .csv write the numbers instead: numpy's\n"
    "formats, or one CSV row a block.\n"
    "\n";

const char kVersion[] = "wavspec-plot " WAVSPEC_VERSION
                        "\n"
                        "Copyright (c) 2026 the wavspec authors. MIT License: see the LICENSE file.\n";

// Within this file, a bad value ends the parse by these, which
// ParseCommandLine turns into its result.
struct BadCommandLine {
  std::string message;
};
struct Answer {
  std::string text;  // the help or the version
};
// Throwing rather than returning lets the checks below sit in functions that yield plain values,
// and in the table's functions, which return nothing. Code after a call may count on the value
// being good.
[[noreturn]] void Refuse(const std::string& message) { throw BadCommandLine{message}; }

// The measurements never take the place of a file the run reads: the
// input or a label file.
void RefuseTableOverInputs(const Options& options) {
  // An empty name means no table was asked for, and - goes to standard output; neither can
  // overwrite a file. Parse calls this on both of its ways out, with and without an image.
  if (options.measure.empty() || options.measure == "-") return;
  const std::string named = "--measure " + Printable(options.measure);
  if (options.input != "-" && SameFile(options.measure, options.input))
    Refuse(named + " names the input's own file: give the table a name of its own");
  for (const std::string& labels : options.labels)
    if (SameFile(options.measure, labels)) Refuse(named + " names a label file it reads: give the table a name of its own");
}

const int kMaxSide = 16384;    // pixels, either way
const double kMaxHertz = 1e9;  // for frequencies and rates

// Every number on the command line is read one way: decimal digits with an
// optional sign, and for other than whole numbers a fraction and an
// exponent ("12", "-3.5", "1e3", ".5"); nothing before or after it (no
// blanks), no hexadecimal, no "inf" or "nan", whatever strtol and strtod
// would take.
bool DecimalNumber(const char* text, bool whole) {
  const char* p = text;
  if (*p == '+' || *p == '-') p++;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') p++;
  // some records a digit on either side of the point, so "5." and ".5" pass while "." and a lone
  // sign do not.
  bool some = p > digits;
  if (!whole && *p == '.') {
    const char* fraction = ++p;
    while (*p >= '0' && *p <= '9') p++;
    some = some || p > fraction;
  }
  if (!some) return false;
  if (!whole && (*p == 'e' || *p == 'E')) {
    p++;
    if (*p == '+' || *p == '-') p++;
    const char* exponent = p;
    while (*p >= '0' && *p <= '9') p++;
    if (p == exponent) return false;
  }
  // Whatever stopped the scan must be the end of the text; for a whole number that refuses "3.5"
  // at its point.
  return *p == '\0';
}

bool ParseLong(const char* text, long& value) {
  if (!DecimalNumber(text, true)) return false;
  // The form is already checked, so overflow is the one failure left; strtol reports it through
  // errno, which it does not clear itself.
  errno = 0;
  value = std::strtol(text, nullptr, 10);
  return errno == 0;
}

bool ParseDouble(const char* text, double& value) {
  if (!DecimalNumber(text, false)) return false;
  value = std::strtod(text, nullptr);
  return std::isfinite(value);
}

int WholeNumber(const char* option, const char* text, long low, long high) {
  long value = 0;
  if (!ParseLong(text, value) || value < low || value > high)
    Refuse(std::string(option) + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
           ", not '" + text + "'");
  return static_cast<int>(value);
}

std::string Shortest(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// A number from low to high (above low when lowOpen), in unit.
double Number(const char* option, const char* text, double low, double high, const char* unit, bool lowOpen = false) {
  double value = 0;
  // lowOpen keeps the lower limit itself out, as --fmax needs: 0 Hz is refused there and the
  // message says above 0. The upper limit itself is allowed.
  if (!ParseDouble(text, value) || value < low || value > high || (lowOpen && value == low))
    Refuse(std::string(option) + " takes a number of " + unit + (lowOpen ? " above " : " from ") + Shortest(low) +
           " to " + Shortest(high) + ", not '" + text + "'");
  return value;
}

// The limit is 4096 for a POINTS operand, while --points passes its own. The bit test leaves 0 for
// a power of two: 512 & 511 is 0, 768 & 767 is 512. points changes only on success, which Parse
// relies on when it merely tries an operand.
bool PowerOfTwoPoints(const char* text, int& points, long largest = 4096) {
  long value = 0;
  if (!ParseLong(text, value) || value < 2 || value > largest || (value & (value - 1)) != 0) return false;
  points = static_cast<int>(value);
  return true;
}

// A time option's value, or the end of the run with a line naming it.
// Times up to 1000 hours.
const double kMaxSeconds = 3600000;

// The upper limit is included: 1000:00:00 gives 3600000 and passes. positive is set for --duration
// alone, since a start or end of 0 is allowed here while a part of no length is not.
double TimeValue(const char* option, const char* text, bool positive) {
  double seconds = 0;
  if (!ParseTime(text, seconds) || (positive && seconds <= 0) || seconds > kMaxSeconds)
    Refuse(std::string(option) + " takes a " + (positive ? "positive " : "") +
           "time up to 1000:00:00: seconds (12.5), m:ss(.s) or h:mm:ss(.s), not '" + text + "'");
  return seconds;
}

// One option: its long name, the name of its value in the help (none for
// a flag), its help text (lines apart by '\n'), and what it sets. The
// getopt_long table and the help are both made from the list below.
struct OptionInfo {
  const char* name;
  const char* value;
  const char* help;
  void (*take)(Options& o, const char* value);
  // Used by the help text only. The short options getopt_long accepts are spelled out in Parse, so
  // a second one has to be added there and handled in its loop too.
  char shortName = 0;
};

// Declared ahead because the table points to them, while the help they show is made from the
// table.
[[noreturn]] void ShowHelp(Options&, const char*);
[[noreturn]] void ShowVersion(Options&, const char*);

// A row's place fixes the number getopt_long returns for it and its place in the help. Options act
// in the order typed, so where two exclude each other the later one undoes the earlier: --end sets
// duration to -1 and --duration sets end to -1, and --title and --no-title clear each other's
// flag.
const OptionInfo kOptions[] = {
    {"points", "N", "block length, a power of two from 2 to 65536 (default 1024)",
     [](Options& o, const char* v) {
       if (!PowerOfTwoPoints(v, o.points, kMaxWindowPoints))
         Refuse(std::string("--points takes a power of two from 2 to 65536, not '") + v + "'");
       o.pointsGiven = true;
     }},
    {"hop", "H",
     "samples from one block's start to the next, 1 to N (default N/4, or\n"
     "less for a short file, so that every column gets a block of its own)",
     [](Options& o, const char* v) { o.hop = WholeNumber("--hop", v, 1, kMaxWindowPoints); }},
    {"window", "NAME",
     "blackman (default), hann, hamming, rectangular, kaiser[:BETA] (BETA 0\n"
     "to 100, default 9) or flattop",
     [](Options& o, const char* v) {
       if (!ParseWindow(v, o.window)) Refuse(std::string("--window takes ") + WindowNames() + ", not '" + v + "'");
       o.windowGiven = true;
     }},
    {"width", "W", "width of the plot area in pixels, up to 16384 (default 1200)",
     [](Options& o, const char* v) { o.width = WholeNumber("--width", v, 1, kMaxSide), o.widthGiven = true; }},
    {"height", "H", "height of each channel's plot area in pixels, up to 16384 (default 480)",
     [](Options& o, const char* v) { o.height = WholeNumber("--height", v, 1, kMaxSide), o.heightGiven = true; }},
    {"start", "T", "draw from time T on: seconds (12.5), m:ss(.s) or h:mm:ss(.s), up to 1000 hours",
     [](Options& o, const char* v) { o.start = TimeValue("--start", v, false); }},
    {"end", "T", "draw up to time T (default: the end of the input)",
     [](Options& o, const char* v) { o.end = TimeValue("--end", v, false), o.duration = -1; }},
    {"duration", "D", "draw D from the start (instead of --end)",
     [](Options& o, const char* v) { o.duration = TimeValue("--duration", v, true), o.end = -1; }},
    {"log", nullptr, "logarithmic frequency axis, from rate/N (or --fmin) up",
     [](Options& o, const char*) { o.log = true, o.frequencyScale = FrequencyWarp::kLog; }},
    {"frequency-scale", "S",
     "linear (default), log (as --log), mel, bark or erb: the frequency axis\n"
     "spaced evenly in that scale",
     [](Options& o, const char* v) {
       if (!ParseFrequencyWarp(v, o.frequencyScale))
         Refuse(std::string("--frequency-scale takes linear, log, mel, bark or erb, not '") + v + "'");
       // log and frequencyScale have to agree, as they do after --log: "--log --frequency-scale
       // mel" ends with log false again.
       o.log = o.frequencyScale == FrequencyWarp::kLog;
     }},
    {"mel-formula", "F", "slaney (default) or htk: the mel scale's formula",
     [](Options& o, const char* v) {
       if (std::strcmp(v, "slaney") == 0) o.melFormula = MelFormula::kSlaney;
       else if (std::strcmp(v, "htk") == 0) o.melFormula = MelFormula::kHtk;
       else Refuse(std::string("--mel-formula takes slaney or htk, not '") + v + "'");
     }},
    {"mels", "K", "arrays: K mel bands (1 to 1024) instead of the bins",
     [](Options& o, const char* v) { o.mels = WholeNumber("--mels", v, 1, 1024); }},
    {"mel-norm", "HOW", "slaney (default: each band of the same area) or none",
     [](Options& o, const char* v) {
       if (std::strcmp(v, "slaney") == 0) o.melNorm = true;
       else if (std::strcmp(v, "none") == 0) o.melNorm = false;
       else Refuse(std::string("--mel-norm takes slaney or none, not '") + v + "'");
     }},
    {"levels", nullptr, "arrays: the levels as drawn (float32 dB) instead of the magnitudes",
     [](Options& o, const char*) { o.levels = true; }},
    {"fmin", "HZ", "lowest frequency shown, 0 to 1e9 (default 0)",
     [](Options& o, const char* v) { o.fmin = Number("--fmin", v, 0, kMaxHertz, "Hz"); }},
    {"fmax", "HZ", "highest frequency shown, up to 1e9 (default rate/2)",
     [](Options& o, const char* v) { o.fmax = Number("--fmax", v, 0, kMaxHertz, "Hz", true); }},
    {"top", "DB",
     "the level at the top of the colour scale, -400 to 400 (default 0), or\n"
     "auto: the loudest level drawn, rounded up to 5 dB",
     [](Options& o, const char* v) {
       // Assigned either way, so "--top auto --top 10" ends with a fixed top of 10.
       o.topAuto = std::strcmp(v, "auto") == 0;
       if (!o.topAuto) o.top = Number("--top", v, -400, 400, "dB");
     }},
    {"range", "DB",
     "levels shown below the top, 1 to 400 (default 120 for audio, 80 for\n"
     "SPECTRUM); audio levels are dBFS: 0 dBFS is a full-scale sine",
     [](Options& o, const char* v) { o.range = Number("--range", v, 1, 400, "dB"); }},
    {"colormap", "NAME", "magma (default), viridis, gray (dark = quiet) or ink (white = quiet)",
     [](Options& o, const char* v) {
       if (!ParseColormap(v, o.colormap))
         Refuse(std::string("--colormap takes ") + ColormapNames() + ", not '" + v + "'");
     }},
    {"gray", nullptr, "the same as --colormap gray", [](Options& o, const char*) { o.colormap = Colormap::kGray; }},
    {"merge", "HOW",
     "max (default) or mean: how records and bins that meet in one pixel\n"
     "combine (mean: their mean power, so steady noise reads the same at any width)",
     [](Options& o, const char* v) {
       if (std::strcmp(v, "max") == 0) o.merge = Merge::kMax;
       else if (std::strcmp(v, "mean") == 0) o.merge = Merge::kMean;
       else Refuse(std::string("--merge takes max or mean, not '") + v + "'");
     }},
    {"channel", "C", "only channel C (1 = left); default: every channel, one panel each",
     [](Options& o, const char* v) { o.channel = WholeNumber("--channel", v, 1, 1024); }},
    {"rate", "HZ", "the sample rate of SPECTRUM's audio, 1 to 1e9, for axes in Hz and seconds",
     [](Options& o, const char* v) { o.rate = Number("--rate", v, 1, kMaxHertz, "Hz"); }},
    {"scale", "S", "everything drawn S times as large, 0.25 to 8 (default 1; 2 for print)",
     [](Options& o, const char* v) { o.scale = Number("--scale", v, 0.25, 8, "times"); }},
    {"title", "TEXT", "this title instead of the file's name and the analysis",
     [](Options& o, const char* v) { o.title = v, o.titleGiven = true, o.noTitle = false; }},
    {"no-title", nullptr, "no title", [](Options& o, const char*) { o.noTitle = true, o.titleGiven = false; }},
    {"bare", nullptr, "only the plot area, without axes or text", [](Options& o, const char*) { o.bare = true; }},
    {"audio", nullptr, "a page holds the part's sound whatever its length (default: up to 10 minutes)",
     [](Options& o, const char*) { o.sound = Options::Sound::kAlways, o.soundGiven = true; }},
    {"no-audio", nullptr, "a page without the sound",
     [](Options& o, const char*) { o.sound = Options::Sound::kNever, o.soundGiven = true; }},
    {"labels", "FILE",
     "draw the labels of FILE (an Audacity label track, a Raven selection\n"
     "table or a Praat TextGrid); may be given several times",
     [](Options& o, const char* v) {
       if (*v == '\0') Refuse("--labels takes a file's name, not ''");
       if (o.labels.size() >= 64) Refuse("--labels may be given up to 64 times");
       o.labels.push_back(v);
     }},
    {"measure", "FILE.tsv",
     "write the measurements of every label read to FILE.tsv (- for standard\n"
     "output), a row each; with it, IMAGE may be left out",
     [](Options& o, const char* v) {
       // An empty name would look the same as no --measure at all, which later checks test with
       // empty().
       if (*v == '\0') Refuse("--measure takes a file's name, not ''");
       o.measure = v;
     }},
    {"help", nullptr, "show this help and exit", ShowHelp, 'h'},
    {"version", nullptr, "show the version and exit", ShowVersion},
};

const int kHelpColumn = 17;

std::string HelpText() {
  std::string text = kUsageHead;
  for (const OptionInfo& o : kOptions) {
    std::string left = "  ";
    if (o.shortName != 0) left += std::string("-") + o.shortName + ", ";
    left += std::string("--") + o.name;
    if (o.value != nullptr) left += std::string(" ") + o.value;
    // Pads to column 17, or by one blank where the option is longer: "  --points N" grows from 12
    // characters to 17, "  --frequency-scale S" from 21 to 22. At least one blank thus parts it
    // from the help text.
    left.resize(std::max<std::size_t>(left.size() + 1, kHelpColumn), ' ');
    const char* line = o.help;
    for (bool first = true; *line != '\0'; first = false) {
      const char* end = std::strchr(line, '\n');
      const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line);
      text += (first ? left : std::string(kHelpColumn, ' ')) + std::string(line, length) + "\n";
      // Steps over the line end, but not over the terminator, where the loop has to stop.
      line += length + (end != nullptr ? 1 : 0);
    }
  }
  return text;
}

// Throwing ends the parse at once: in "--help --bogus" the second option is not looked at, while a
// bad option before --help is refused first.
void ShowHelp(Options&, const char*) { throw Answer{HelpText()}; }

void ShowVersion(Options&, const char*) { throw Answer{kVersion}; }

const int kOptionCount = static_cast<int>(sizeof kOptions / sizeof kOptions[0]);

// A negative number standing where an operand is expected ("-512" as
// POINTS) is an operand, not a cluster of short options.
bool LooksNegative(const char* text) {
  return text[0] == '-' && ((text[1] >= '0' && text[1] <= '9') || (text[1] == '.' && text[2] >= '0' && text[2] <= '9'));
}

// Whether text is a long option, written out or shortened as getopt_long
// takes it (a name or the unique start of one), that takes a value after it.
bool TakesValue(const char* text) {
  // "--" alone is left out, since an empty name would match the start of every row; a text with =
  // carries its value already.
  if (std::strncmp(text, "--", 2) != 0 || std::strchr(text, '=') != nullptr || text[2] == '\0') return false;
  const OptionInfo* found = nullptr;
  int matches = 0;
  for (const OptionInfo& o : kOptions) {
    // A full name wins at once; otherwise the shortened form must fit one row: "--dur" is duration
    // and takes a value, while "--fm" fits both fmin and fmax and yields false.
    if (std::strcmp(text + 2, o.name) == 0) return o.value != nullptr;
    if (std::strncmp(text + 2, o.name, std::strlen(text + 2)) == 0) found = &o, matches++;
  }
  return matches == 1 && found->value != nullptr;
}

// The format the image's extension names, compared without regard to case;
// PNG for standard output ("-") and for a device or FIFO whose name has no
// extension (/dev/stdout).
bool FormatOf(const std::string& image, ImageFormat& format) {
  if (image == "-") return format = ImageFormat::kPng, true;
  // Searching for the last point or slash together keeps a point in a directory's name from
  // passing for an extension: in out.d/plot the slash comes last, so the name has none.
  const std::size_t dot = image.find_last_of("./");
  if (dot == std::string::npos || image[dot] != '.') {
    // Only something that exists as a character device or FIFO gets PNG by default; an ordinary
    // name without an extension yields false and format is left alone.
    struct stat info;
    const bool stream = stat(image.c_str(), &info) == 0 && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode));
    return stream && (format = ImageFormat::kPng, true);
  }
  std::string extension = image.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const struct {
    const char* name;
    ImageFormat format;
  } kFormats[] = {
      {"png", ImageFormat::kPng}, {"svg", ImageFormat::kSvg}, {"pdf", ImageFormat::kPdf}, {"html", ImageFormat::kHtml},
      {"npz", ImageFormat::kNpz}, {"npy", ImageFormat::kNpy}, {"csv", ImageFormat::kCsv}};
  for (const auto& f : kFormats)
    if (extension == f.name) return format = f.format, true;
  return false;
}

}  // namespace

std::string ShownName(const std::string& path) { return path == "-" ? "standard input" : Printable(path); }

bool ParseTime(const char* text, double& seconds) {
  // Up to three fields apart by ':', the last with an optional fraction;
  // the fields before it whole numbers, minutes and seconds below 60 when
  // a larger field leads them.
  std::vector<std::string> fields;
  std::string field;
  // The terminator closes a field just as ':' does, so "1:30" gives two fields, and "1:" gives an
  // empty second one that is refused below.
  for (const char* p = text;; p++) {
    if (*p == ':' || *p == '\0') {
      fields.push_back(field);
      field.clear();
      if (*p == '\0') break;
    } else {
      field += *p;
    }
  }
  if (fields.size() > 3) return false;
  double total = 0;
  for (std::size_t i = 0; i < fields.size(); i++) {
    const std::string& f = fields[i];
    const bool last = i + 1 == fields.size();
    if (f.empty() || (!last && f.find_first_not_of("0123456789") != std::string::npos)) return false;
    // After a colon the last field must start with a digit and hold digits and points only, so
    // "1:+5" and "1:1e1" are refused; a single field keeps the freer form, such as 1e3.
    if (last && fields.size() > 1 && (f.find_first_not_of("0123456789.") != std::string::npos || f[0] == '.'))
      return false;
    double value = 0;
    if (!ParseDouble(f.c_str(), value) || value < 0) return false;
    // The leading field has no such limit: "90:00" is 5400 seconds, while "1:75" is refused.
    if (i > 0 && value >= 60) return false;
    // Each step turns the larger unit into the next one down: "1:02:03.5" goes 1, then 62, then
    // 3723.5.
    total = total * 60 + value;
  }
  if (!std::isfinite(total)) return false;
  seconds = total;
  return true;
}

std::vector<std::string> LongOptionNames() {
  std::vector<std::string> names;
  for (const OptionInfo& o : kOptions) names.push_back(o.name);
  return names;
}

namespace {

Options Parse(int argc, char** argv) {
  // Row i returns 256 + i, above every character code, so the loop can tell it from 'h', ':' and
  // the 1 of an operand, and get back to kOptions[i].
  std::vector<struct option> table;
  for (int i = 0; i < kOptionCount; i++)
    table.push_back(
        {kOptions[i].name, kOptions[i].value != nullptr ? required_argument : no_argument, nullptr, 256 + i});
  table.push_back({nullptr, 0, nullptr, 0});

  // Negative numbers in operand places are shown to getopt_long as empty
  // operands of our own; which original each stands for is told by its
  // address, so nothing is marked inside the strings themselves.
  std::vector<char*> args(argv, argv + argc);
  std::vector<std::string> stand(static_cast<std::size_t>(argc));
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--") == 0) break;
    // A negative number after an option that takes a value is that option's and stays as typed, so
    // "--top -20" reaches Number as -20.
    if (LooksNegative(argv[i]) && !TakesValue(argv[i - 1]))
      args[static_cast<std::size_t>(i)] = &stand[static_cast<std::size_t>(i)][0];
  }
  args.push_back(nullptr);
  // Compares addresses, not text. This works because operands are returned in place, so args is
  // not reordered and args[i] still matches argv[i].
  auto original = [&](const char* operand) -> std::string {
    for (int i = 1; i < argc; i++)
      if (operand == args[static_cast<std::size_t>(i)]) return argv[i];
    return operand;
  };

  Options options;
  std::vector<std::string> operands;
  opterr = 0;
  optind = 1;
  for (;;) {
    int index = 0;
    // "-": operands come back in their place, as value 1.
    const int id = getopt_long(argc, args.data(), "-:h", table.data(), &index);
    if (id == -1) break;
    if (id == 1) {
      operands.push_back(original(optarg));
    } else if (id == 'h') {
      ShowHelp(options, nullptr);
    } else if (id >= 256 && id < 256 + kOptionCount) {
      // Called after getopt_long has returned, so an exception thrown by the option does not pass
      // through the C library.
      kOptions[id - 256].take(options, optarg);
    } else if (id == ':') {
      Refuse(std::string(args[static_cast<std::size_t>(optind - 1)]) + " needs a value (see --help)");
    } else {
      const char* text = args[static_cast<std::size_t>(optind - 1)];
      if (optopt != 0 && std::strncmp(text, "--", 2) != 0)
        Refuse(std::string("unknown option -") + static_cast<char>(optopt) + " (see --help)");
      Refuse(std::string("unknown option ") + text + " (see --help)");
    }
  }
  for (int i = optind; i < argc; i++) operands.push_back(argv[i]);  // after "--"

  // Measurements only: INPUT, or SPECTRUM POINTS (a number, not an image).
  ImageFormat unused;
  // The image test comes before the number, so a name with a known extension is taken as an image.
  // "rec 1024" sets points to 1024 here; "rec 1000" fails the number test, falls to the
  // two-operand case and is refused for its ending.
  const bool recordsOnly = operands.size() == 2 && !options.measure.empty() && !FormatOf(operands[1], unused) &&
                           PowerOfTwoPoints(operands[1].c_str(), options.points);
  if ((operands.size() == 1 && !options.measure.empty()) || recordsOnly) {
    options.input = operands[0];
    options.recordFile = recordsOnly;
    // Returning from this branch skips the image checks, which have no name to look at; the checks
    // on labels and rate are therefore made here as well as below.
    options.imageless = true;
    if (options.labels.empty()) Refuse("--measure measures the labels of --labels FILE: none given");
    if (options.recordFile && options.rate <= 0)
      Refuse("--labels needs --rate for a record file: labels are in seconds and Hz");
    RefuseTableOverInputs(options);
    return options;
  } else if (operands.size() == 2) {
    options.input = operands[0];
    options.image = operands[1];
  } else if (operands.size() == 3) {
    options.recordFile = true;
    options.input = operands[0];
    options.image = operands[2];
    if (!PowerOfTwoPoints(operands[1].c_str(), options.points))
      Refuse("POINTS must be a power of two from 2 to 4096, not '" + operands[1] + "'");
  } else {
    Refuse("expected INPUT IMAGE or SPECTRUM POINTS IMAGE (see --help)");
  }
  if (!FormatOf(options.image, options.format))
    Refuse(options.image +
           ": the image's name must end in .png, .svg, .pdf, .html, .npz, .npy or .csv (or be - for a PNG on "
           "standard output)");
  if (!options.measure.empty() && options.labels.empty())
    Refuse("--measure measures the labels of --labels FILE: none given");
  if (options.recordFile && !options.labels.empty() && options.rate <= 0)
    Refuse("--labels needs --rate for a record file: labels are in seconds and Hz");
  if (options.measure == "-" && options.image == "-")
    Refuse("--measure - and the image - cannot both go to standard output");
  if (!options.measure.empty() && options.measure != "-" && SameFile(options.measure, options.image))
    Refuse("--measure " + Printable(options.measure) + " names the image's own file: give the table a name of its own");
  RefuseTableOverInputs(options);
  // Label files are read, so an image written over one would destroy it; - names no file.
  if (options.image != "-")
    for (const std::string& labels : options.labels)
      if (SameFile(options.image, labels))
        Refuse("the image " + Printable(options.image) + " is a label file it reads: choose another name");
  return options;
}

}  // namespace

Result<CommandLine> ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  try {
    // When Parse throws, this assignment does not happen: a help or version answer comes with
    // options at their initial values, so only answer has a meaning then.
    line.options = Parse(argc, argv);
  } catch (const BadCommandLine& bad) {
    return Failure::Refused(bad.message);
  } catch (const Answer& answer) {
    line.answer = answer.text;
  }
  return line;
}
