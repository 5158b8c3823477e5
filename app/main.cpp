// wavspec: short-time magnitude spectra of a mono 8- or 16-bit PCM WAV file.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aligned_alloc.h"
#include "fail.h"
#include "fft.h"
#include "spectrum.h"
#include "wave_header.h"

#ifndef WAVSPEC_VERSION
#define WAVSPEC_VERSION "0.0.0"
#endif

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

const char kVersion[] =
    "wavspec " WAVSPEC_VERSION "\n"
    "Copyright (c) 2026 the wavspec authors. MIT License: see the LICENSE file.\n";

// Prints the prompt and reads one whitespace-delimited word of any length.
// Returns false when standard input ends before a word starts.
bool Prompt(const char* prompt, std::string& word) {
  std::fputs(prompt, stdout);
  std::fflush(stdout);
  int ch;
  do ch = std::getchar();
  while (ch != EOF && std::isspace(ch));
  if (ch == EOF) return false;
  word.clear();
  while (ch != EOF && !std::isspace(ch)) {
    word.push_back(static_cast<char>(ch));
    ch = std::getchar();
  }
  return true;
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
  if (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) Fail("Error opening output file!");
  std::FILE* output = fdopen(fd, "wb");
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

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(kVersion, stdout);
    return 0;
  }

  std::string name;
  struct stat inputInfo;
  if (argc >= 2) name = argv[1];
  else if (!Prompt("Input file name: ", name)) Fail("Error opening input file!");
  std::FILE* input = OpenInput(name.c_str(), inputInfo);

  if (argc >= 3) name = argv[2];
  else if (!Prompt("Output file name: ", name)) Fail("Error opening output file!");
  std::FILE* output = OpenOutput(name.c_str(), inputInfo);

  long count = 0;
  if (argc >= 4) count = ParseCount(argv[3]);
  else if (Prompt("Number of points: ", name)) count = ParseCount(name.c_str());

  // Counts outside 1 ... 8191 never reach the rounding, so nothing wraps.
  const int points = count >= 1 && count < 2 * kMaxPoints ? RoundDownToPowerOfTwo(count) : 0;
  const std::size_t bytes = static_cast<std::size_t>(points) * sizeof(double);
  double* samples = static_cast<double*>(AllocateAligned(bytes));
  double* window = static_cast<double*>(AllocateAligned(bytes));
  double* magnitudes = static_cast<double*>(std::malloc(bytes));
  if (points == 0 || samples == nullptr || window == nullptr || magnitudes == nullptr)
    Fail("Error allocating memory");
  FillWindow(window, points);

  const WaveData data = ReadWaveHeader(input);
  std::printf("Performing %d point FFTs on a %d-bit wave file with %ld samples", points, data.bits,
              data.samples);

  PrepareFFT(static_cast<std::int16_t>(points));
  WriteSpectra(input, output, points, data, window, samples, magnitudes);

  std::fclose(input);
  if (std::fclose(output) != 0) Fail("Error writing output file!");
  ReleaseFFT();
  std::free(magnitudes);
  std::free(window);
  std::free(samples);
  return 0;
}
