// wavspec: short-time magnitude spectra of a mono 8- or 16-bit PCM WAV file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "aligned_alloc.h"
#include "block_loop.h"
#include "fail.h"
#include "fft.h"
#include "wave_header.h"
#include "wavspec_config.h"

namespace {

const int kMaxPoints = 4096;

const char kUsage[] =
    "Usage: wavspec [INPUT.wav [OUTPUT [POINTS]]]\n"
    "\n"
    "Writes the short-time magnitude spectrum of a mono 8- or 16-bit PCM WAV file:\n"
    "for every full block of POINTS samples (rounded down to a power of two,\n"
    "2 to 4096), a Blackman-windowed FFT and POINTS/2 magnitudes, appended to\n"
    "OUTPUT as little-endian doubles. Parameters missing from the command line\n"
    "are asked for on standard input.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n";

const char kVersion[] = "wavspec " WAVSPEC_VERSION
                        "\n"
                        "Copyright (c) 2026 the wavspec authors. MIT License: see the LICENSE file.\n";

// Prints the prompt and reads one whitespace-delimited word of any length
// into a buffer that grows as it needs (malloc and realloc, so that running
// out of memory is an answer, not an exception). Returns nullptr when
// standard input ends before a word starts. The caller frees the word.
char* Prompt(const char* prompt) {
  std::fputs(prompt, stdout);
  std::fflush(stdout);
  int ch;
  do ch = std::getchar();
  while (ch != EOF && std::isspace(ch));
  if (ch == EOF) return nullptr;
  std::size_t size = 0, capacity = 64;
  char* word = static_cast<char*>(std::malloc(capacity));
  for (;;) {
    if (word == nullptr) Fail("Error allocating memory");
    if (ch == EOF || std::isspace(ch)) break;
    word[size++] = static_cast<char>(ch);
    if (size == capacity) {
      char* grown =
          capacity < static_cast<std::size_t>(-1) / 2 ? static_cast<char*>(std::realloc(word, capacity *= 2)) : nullptr;
      if (grown == nullptr) std::free(word);
      word = grown;
    }
    ch = std::getchar();
  }
  word[size] = '\0';
  return word;
}

// Leading white space, an optional sign, then decimal digits up to the first
// non-digit; no digits give 0. Saturates far outside the accepted range so
// that huge numbers are refused rather than wrapped.
long ParseCount(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) text++;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long value = 0;
  for (; *text >= '0' && *text <= '9'; text++)
    if (value < 1000000) value = value * 10 + (*text - '0');
  return negative ? -value : value;
}

std::FILE* OpenInput(const char* name, struct stat& info) {
  std::FILE* input = std::fopen(name, "rb");
  if (input == nullptr && errno == ENOMEM) Fail("Error allocating memory");
  if (input == nullptr) Fail("Error opening input file!");
  if (fstat(fileno(input), &info) != 0 || S_ISDIR(info.st_mode)) Fail("Error opening input file!");
  return input;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Creates or truncates the output, but refuses, before truncating anything,
// a name that leads to the input's own file.
std::FILE* OpenOutput(const char* name, const struct stat& inputInfo) {
  // Checked before opening too, so that a read-only input is still
  // reported as the input rather than as an unwritable output.
  struct stat info;
  if (stat(name, &info) == 0 && SameFile(info, inputInfo)) Fail("Input and output must be different files!");
  const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) Fail("Error opening output file!");
  // And on what was opened, in case the name changed in between.
  if (fstat(fd, &info) != 0) Fail("Error opening output file!");
  if (SameFile(info, inputInfo)) Fail("Input and output must be different files!");
  // Only a file with something in it is cut: on ext4, truncating even an
  // empty file makes its final close() flush everything written since.
  if (S_ISREG(info.st_mode) && info.st_size > 0 && ftruncate(fd, 0) != 0) Fail("Error opening output file!");
  std::FILE* output = fdopen(fd, "wb");
  if (output == nullptr && errno == ENOMEM) Fail("Error allocating memory");
  if (output == nullptr) Fail("Error opening output file!");
  return output;
}

// Largest power of two not above count (0 stays 0).
int RoundDownToPowerOfTwo(int count) {
  int shift = 0;
  while (count > 1) {
    count >>= 1;
    shift++;
  }
  return count << shift;
}

// Descriptors 0, 1 and 2 that the process was started without are opened
// on /dev/null, so that no file the run opens takes their place (and
// receives the messages meant for standard output).
void OpenMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      std::exit(1);  // cannot happen: the lowest free descriptor is fd
    }
  }
}

// When the output is the very file or pipe that standard output leads to
// (`wavspec in.wav /dev/stdout 512 | ...`), the messages move to standard
// error, so that the stream carries only whole records; they are dropped
// when standard error leads there too. Terminals and other devices keep
// the messages where they were.
void KeepMessagesOutOfTheOutput(const struct stat& output) {
  struct stat out, err;
  if (S_ISCHR(output.st_mode) || fstat(1, &out) != 0 || !SameFile(output, out)) return;
  std::fflush(stdout);
  if (fstat(2, &err) == 0 && !SameFile(output, err)) {
    dup2(2, 1);
  } else {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      close(null);
    }
  }
}

int RunWavspec(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(kVersion, stdout);
    return 0;
  }

  // Typed answers, freed when the run ends.
  using Typed = std::unique_ptr<char, decltype(&std::free)>;
  struct stat inputInfo;
  const Typed typedInput(argc >= 2 ? nullptr : Prompt("Input file name: "), std::free);
  const char* inputName = argc >= 2 ? argv[1] : typedInput.get();
  if (inputName == nullptr) Fail("Error opening input file!");
  // An output named on the command line is known before the input is
  // opened: where it is standard output, even the input's error stays out
  // of the stream. Standard output comes back for the output's opening
  // (a name such as /dev/stdout opens through descriptor 1).
  struct stat named;
  int records = -1;
  if (argc >= 3 && stat(argv[2], &named) == 0 && !S_ISCHR(named.st_mode)) {
    records = dup(1);
    if (records >= 0) KeepMessagesOutOfTheOutput(named);
  }
  std::FILE* input = OpenInput(inputName, inputInfo);
  if (records >= 0) {
    dup2(records, 1);
    close(records);
  }

  const Typed typedOutput(argc >= 3 ? nullptr : Prompt("Output file name: "), std::free);
  const char* outputName = argc >= 3 ? argv[2] : typedOutput.get();
  if (outputName == nullptr) Fail("Error opening output file!");
  std::FILE* output = OpenOutput(outputName, inputInfo);
  struct stat opened;
  if (fstat(fileno(output), &opened) == 0) KeepMessagesOutOfTheOutput(opened);
  GuardOutput(fileno(output));

  long count = 0;
  if (argc >= 4) count = ParseCount(argv[3]);
  else if (const Typed typed{Prompt("Number of points: "), std::free}) count = ParseCount(typed.get());

  // Counts outside 1 ... 8191 never reach the rounding, so nothing wraps.
  const int points = count >= 1 && count < 2 * kMaxPoints ? RoundDownToPowerOfTwo(static_cast<int>(count)) : 0;
  const std::size_t bytes = static_cast<std::size_t>(points) * sizeof(double);
  double* samples = static_cast<double*>(AllocateAligned(bytes));
  double* window = static_cast<double*>(AllocateAligned(bytes));
  double* magnitudes = static_cast<double*>(std::malloc(bytes));
  if (points == 0 || samples == nullptr || window == nullptr || magnitudes == nullptr) Fail("Error allocating memory");
  FillWindow(window, points);

  const WaveData data = ReadWaveHeader(input);
  std::printf("Performing %d point FFTs on a %d-bit wave file with %ld samples", points, data.bits, data.samples);
  std::fflush(stdout);  // shown while the blocks are worked through, not only at the end

  PrepareFFT(static_cast<std::int16_t>(points));
  WriteSpectra(input, output, points, data, window, samples, magnitudes);

  std::fclose(input);
  // Flushed while still guarded, so that a failed write empties the output.
  if (std::fflush(output) != 0) Fail("Error writing output file!");
  GuardOutput(-1);
  if (std::fclose(output) != 0) Fail("Error writing output file!");
  ReleaseFFT();
  std::free(magnitudes);
  std::free(window);
  std::free(samples);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  OpenMissingStandardDescriptors();
  try {
    return RunWavspec(argc, argv);
  } catch (const std::bad_alloc&) {
    // Nothing in the run throws it today; any later use of the library's
    // containers is covered all the same.
    Fail("Error allocating memory");
  }
}
