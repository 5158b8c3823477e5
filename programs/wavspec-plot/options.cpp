/*
 * Turns the command line into an Options value, or ends the run with the help, the version or one
 * message. ParseOptions swaps negative numbers in operand places for placeholders, lets
 * getopt_long collect the options, then puts the originals back among the operands. The number of
 * operands tells an audio file from a record file, and only then are values checked against each
 * other. For the hop and the range 0 means not given until the defaults are filled in at the end.
 */
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "destination.h"

#ifndef WAVSPEC_VERSION
#define WAVSPEC_VERSION "0.0.0"
#endif

namespace {

// The defaults quoted here are typed by hand: they repeat the initial values in Options and the
// choices at the end of ParseOptions, so a change there has to be made here too.
const char kUsage[] =
    "Usage: wavspec-plot [OPTIONS] INPUT IMAGE.png\n"
    "       wavspec-plot [OPTIONS] SPECTRUM POINTS IMAGE.png\n"
    "\n"
    "Draws a spectrogram as a PNG picture, with a time axis, a frequency axis and\n"
    "a colour bar in dB. INPUT is an audio file of any format libsndfile reads\n"
    "(WAV of any sample format, AIFF, FLAC, Ogg/Vorbis, ...); SPECTRUM is a record\n"
    "file that wavspec wrote with POINTS points.\n"
    "\n"
    "  --points N     block length, a power of two from 2 to 4096 (default 1024)\n"
    "  --hop H        samples from one block's start to the next, 1 to N (default N/4)\n"
    "  --width W      width of the plot area in pixels (default 1200)\n"
    "  --height H     height of each channel's plot area in pixels (default 480)\n"
    "  --log          logarithmic frequency axis, from rate/N (or --fmin) up\n"
    "  --fmin HZ      lowest frequency shown (default 0)\n"
    "  --fmax HZ      highest frequency shown (default rate/2)\n"
    "  --range DB     levels shown below 0 dB (default 120 for audio, 80 for SPECTRUM);\n"
    "                 audio levels are dBFS: 0 dBFS is a full-scale sine\n"
    "  --channel C    only channel C (1 = left); default: every channel, one panel each\n"
    "  --rate HZ      the sample rate of SPECTRUM's audio, for axes in Hz and seconds\n"
    "  --gray         a grey scale (dark = quiet) instead of the magma colour map\n"
    "  --bare         only the plot area, without axes or text\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n";

const char kVersion[] =
    "wavspec-plot " WAVSPEC_VERSION "\n"
    "Copyright (c) 2026 the wavspec authors. MIT License: see the LICENSE file.\n";

const int kMaxSide = 16384;  // pixels, either way

// Counting starts at 256, above every character code, so no long option can be mistaken for the
// 'h' or ':' that getopt_long also returns.
enum OptionId { kPoints = 256, kHop, kWidth, kHeight, kLog, kFmin, kFmax, kRange, kChannel, kRate, kGray, kBare, kVersionId };

// With a null flag pointer getopt_long returns the last field as its result. The row of zeros ends
// the table for getopt_long and for the loop in TakesValue.
const struct option kLongOptions[] = {
    {"points", required_argument, nullptr, kPoints}, {"hop", required_argument, nullptr, kHop},
    {"width", required_argument, nullptr, kWidth},   {"height", required_argument, nullptr, kHeight},
    {"log", no_argument, nullptr, kLog},             {"fmin", required_argument, nullptr, kFmin},
    {"fmax", required_argument, nullptr, kFmax},     {"range", required_argument, nullptr, kRange},
    {"channel", required_argument, nullptr, kChannel}, {"rate", required_argument, nullptr, kRate},
    {"gray", no_argument, nullptr, kGray},           {"bare", no_argument, nullptr, kBare},
    {"help", no_argument, nullptr, 'h'},             {"version", no_argument, nullptr, kVersionId},
    {nullptr, 0, nullptr, 0},
};

// strtol reports overflow only through errno, which it does not clear, hence the reset first. Text
// without a digit leaves end at text, and "12x" leaves it at the x; both are refused.
bool ParseLong(const char* text, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

bool ParseDouble(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && std::isfinite(value);
}

// The narrowing to int is lossless only while high fits an int; the largest passed here is
// kMaxSide. The return relies on Die not coming back.
int WholeNumber(const char* option, const char* text, long low, long high) {
  long value = 0;
  if (!ParseLong(text, value) || value < low || value > high)
    Die(std::string(option) + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
        ", not '" + text + "'");
  return static_cast<int>(value);
}

// zeroAllowed serves --fmin, where 0 is a real choice and -1 means not given. For --range and
// --rate 0 itself means not given, so a typed 0 must be refused.
double Positive(const char* option, const char* text, bool zeroAllowed, const char* unit) {
  double value = 0;
  if (!ParseDouble(text, value) || value < 0 || (value == 0 && !zeroAllowed))
    Die(std::string(option) + " takes a " + (zeroAllowed ? "" : "positive ") + "number of " + unit + ", not '" + text + "'");
  return value;
}

bool PowerOfTwoPoints(const char* text, int& points) {
  long value = 0;
  // A power of two shares no bit with the number below it: 1024 & 1023 is 0, while 1000 & 999 is
  // 992. points keeps its old value on failure.
  if (!ParseLong(text, value) || value < 2 || value > 4096 || (value & (value - 1)) != 0) return false;
  points = static_cast<int>(value);
  return true;
}

// A negative number standing where an operand is expected ("-512" as
// POINTS) is an operand, not a cluster of short options.
bool LooksNegative(const char* text) {
  return text[0] == '-' && ((text[1] >= '0' && text[1] <= '9') || (text[1] == '.' && text[2] >= '0' && text[2] <= '9'));
}

// Tells an option's value from an operand: in "--hop -5" the -5 belongs to --hop and is left for
// WholeNumber to refuse, while "--hop=3" already has its value, so a -5 after it is an operand.
bool TakesValue(const char* text) {
  if (std::strncmp(text, "--", 2) != 0 || std::strchr(text, '=') != nullptr) return false;
  for (const struct option* o = kLongOptions; o->name != nullptr; o++)
    if (o->has_arg == required_argument && std::strcmp(text + 2, o->name) == 0) return true;
  return false;
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
  Options options;
  // Negative numbers in operand places are set aside for getopt_long, and
  // put back among the operands in their order.
  std::vector<char*> args(argv, argv + argc);
  std::vector<std::string> placeholders;
  std::vector<const char*> originals;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (LooksNegative(argv[i]) && !TakesValue(argv[i - 1])) {
      // The number after \x01 is the index in originals: getopt_long may reorder the arguments, so
      // a position could not identify them later. Without a leading dash it counts as an operand.
      placeholders.push_back(std::string("\x01") + std::to_string(originals.size()));
      originals.push_back(argv[i]);
    }
  }
  // Runs only once placeholders has stopped growing, since a reallocation could move the
  // characters data() points to. originals is in argument order, so one pass comparing pointers is
  // enough.
  for (int i = 1, p = 0; i < argc && p < static_cast<int>(originals.size()); i++)
    if (args[i] == originals[p]) args[i] = placeholders[p++].data();
  args.push_back(nullptr);

  // opterr 0 keeps getopt_long from printing messages of its own, and the colon leading the short
  // options below makes a missing value come back as ':', apart from an unknown option.
  opterr = 0;
  optind = 1;
  for (;;) {
    int index = 0;
    const int id = getopt_long(argc, args.data(), ":h", kLongOptions, &index);
    if (id == -1) break;
    const char* value = optarg;
    switch (id) {
      case 'h':
        std::fputs(kUsage, stdout);
        std::exit(0);
      case kVersionId:
        std::fputs(kVersion, stdout);
        std::exit(0);
      case kPoints:
        if (!PowerOfTwoPoints(value, options.points))
          Die(std::string("--points takes a power of two from 2 to 4096, not '") + value + "'");
        options.pointsGiven = true;
        break;
      case kHop: options.hop = WholeNumber("--hop", value, 1, 4096); break;
      case kWidth: options.width = WholeNumber("--width", value, 1, kMaxSide), options.widthGiven = true; break;
      case kHeight: options.height = WholeNumber("--height", value, 1, kMaxSide), options.heightGiven = true; break;
      case kLog: options.log = true; break;
      case kFmin: options.fmin = Positive("--fmin", value, true, "Hz"); break;
      case kFmax: options.fmax = Positive("--fmax", value, false, "Hz"); break;
      case kRange: options.range = Positive("--range", value, false, "dB"); break;
      case kChannel: options.channel = WholeNumber("--channel", value, 1, 1024); break;
      case kRate: options.rate = Positive("--rate", value, false, "Hz"); break;
      case kGray: options.gray = true; break;
      case kBare: options.bare = true; break;
      case ':':
        Die(std::string(args[optind - 1]) + " needs a value (see --help)");
      default: {
        const char* text = args[optind - 1];
        if (optopt != 0 && std::strncmp(text, "--", 2) != 0) Die(std::string("unknown option -") + static_cast<char>(optopt) + " (see --help)");
        Die(std::string("unknown option ") + text + " (see --help)");
      }
    }
  }

  std::vector<std::string> operands;
  for (int i = optind; i < argc; i++) {
    std::string operand = args[i];
    if (!operand.empty() && operand[0] == '\x01') operand = originals[std::stoul(operand.substr(1))];
    operands.push_back(operand);
  }
  if (operands.size() == 2) {
    options.input = operands[0];
    options.image = operands[1];
    if (options.rate > 0) Die("--rate is for record files: an audio file knows its rate");
  } else if (operands.size() == 3) {
    options.recordFile = true;
    options.input = operands[0];
    options.image = operands[2];
    if (!PowerOfTwoPoints(operands[1].c_str(), options.points))
      Die("POINTS must be a power of two from 2 to 4096, not '" + operands[1] + "'");
    if (options.pointsGiven) Die("--points is for audio files: a record file's N is its POINTS operand");
    if (options.hop != 0) Die("--hop is for audio files: wavspec's records do not overlap");
    if (options.channel != 0) Die("--channel is for audio files: a record file has one channel");
    if ((options.log || options.fmin >= 0 || options.fmax >= 0) && options.rate == 0)
      Die("--log, --fmin and --fmax need --rate for a record file");
  } else {
    Die("expected INPUT IMAGE.png or SPECTRUM POINTS IMAGE.png (see --help)");
  }
  // Waits until here because N may be typed after --hop or come from the POINTS operand.
  if (options.hop > options.points)
    Die("--hop takes a whole number from 1 to N = " + std::to_string(options.points) + ", not '" +
        std::to_string(options.hop) + "'");
  // For N = 2 a quarter would round down to 0, so the hop is then 1; N = 1024 gives 256. Records
  // do not overlap, so theirs is N.
  if (options.hop == 0) options.hop = options.recordFile ? options.points : (options.points >= 4 ? options.points / 4 : 1);
  if (options.range == 0) options.range = options.recordFile ? 80 : 120;
  if (options.fmin >= 0 && options.fmax >= 0 && options.fmin >= options.fmax) Die("--fmin must be below --fmax");
  return options;
}
