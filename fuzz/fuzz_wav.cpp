// libFuzzer target: the header reader and the block loop on arbitrary bytes.
//
// The first input byte chooses N (2 << (byte % 12), so 2 ... 4096); the rest
// is the WAV file. The file lives in a memfd, so that seeks and reads behave
// as on a disk file. Fail throws here instead of exiting, so the fuzzer sees
// a rejected file as a normal return.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "block_loop.h"
#include "fail.h"
#include "fft.h"
#include "wave_header.h"

namespace {

struct Rejected {};

std::FILE* output = nullptr;
int inputFd = -1;

}  // namespace

void Fail(const char*) { throw Rejected{}; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  output = std::fopen("/dev/null", "wb");
  inputFd = memfd_create("wav", 0);
  if (output == nullptr || inputFd < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int points = 2 << (data[0] % 12);
  if (ftruncate(inputFd, 0) != 0 || pwrite(inputFd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1))
    std::abort();
  // The duplicate shares the file offset, which the previous input left at
  // its end: start every input from its first byte.
  if (lseek(inputFd, 0, SEEK_SET) != 0) std::abort();
  std::FILE* input = fdopen(dup(inputFd), "rb");
  if (input == nullptr) std::abort();

  std::vector<double> window(points), samples(points), magnitudes(points);
  FillWindow(window.data(), points);
  try {
    const WaveData wave = ReadWaveHeader(input);
    PrepareFFT(static_cast<std::int16_t>(points));
    WriteSpectra(input, output, points, wave, window.data(), samples.data(), magnitudes.data());
  } catch (const Rejected&) {}
  if (HalfPoints > 0) ReleaseFFT();
  std::fclose(input);
  return 0;
}
