#include "wave_header.h"

#include <sys/types.h>
#include <cstdint>
#include <cstring>

#include "byte_order.h"
#include "fail.h"

namespace {

const int kHeaderBytes = 36;
const int kMaxChunkHeaders = 9;

// Moves the stream by offset bytes from where it stands. A move before the
// start of the file leaves the position where it was (and the buffered data
// intact). A stream that cannot seek (a pipe, a FIFO) is moved forward by
// reading and discarding, up to its end; backward it stays where it is.
void SkipBytes(std::FILE* input, std::int64_t offset) {
  const off_t here = ftello(input);
  if (here >= 0) {
    if (here + offset >= 0) fseeko(input, static_cast<off_t>(here + offset), SEEK_SET);
    return;
  }
  unsigned char discarded[4096];
  while (offset > 0) {
    const std::size_t want =
        offset < static_cast<std::int64_t>(sizeof discarded) ? static_cast<std::size_t>(offset) : sizeof discarded;
    const std::size_t got = std::fread(discarded, 1, want, input);
    if (got < want) return;  // the end of the stream, or a read error
    offset -= static_cast<std::int64_t>(got);
  }
}

bool ReadExactly(std::FILE* input, unsigned char* bytes, std::size_t count) {
  return std::fread(bytes, 1, count, input) == count;
}

}  // namespace

WaveData ReadWaveHeader(std::FILE* input) {
  unsigned char header[kHeaderBytes];
  if (!ReadExactly(input, header, kHeaderBytes) || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVEfmt ", 8) != 0)
    Fail("Input file does not seem to be a .wav file");
  const std::int32_t formatLength = ToSigned32(LoadLE32(header + 16));
  const int channels = LoadLE16Signed(header + 22);
  const int bits = LoadLE16Signed(header + 34);

  // The first 16 bytes of the format chunk have been read; skip the rest.
  // The difference wraps like 32-bit two's-complement arithmetic.
  SkipBytes(input, ToSigned32(static_cast<std::uint32_t>(formatLength) - 16u));

  // RIFF chunk lengths are unsigned; an odd-sized chunk has a pad byte.
  std::int32_t dataLength = 0;
  for (int attempt = 1;; attempt++) {
    if (attempt > kMaxChunkHeaders || std::feof(input)) Fail("This file really confuses me!");
    unsigned char id[4];
    unsigned char length[4];
    if (!ReadExactly(input, id, 4) || !ReadExactly(input, length, 4)) Fail("This file really confuses me!");
    const std::uint32_t size = LoadLE32(length);
    if (std::memcmp(id, "data", 4) == 0) {
      dataLength = ToSigned32(size);
      break;
    }
    SkipBytes(input, static_cast<std::int64_t>(size) + (size & 1u));
  }

  if (dataLength < 0) Fail("This file claims it has no samples.");
  if (channels != 1) Fail("Sorry, I'm too stupid to process stereo files.");
  if (bits != 8 && bits != 16) {
    char message[80];
    std::snprintf(message, sizeof message, "The header says you have %d bits per sample.  I'm confused.", bits);
    Fail(message);
  }

  return WaveData{bits, dataLength / (bits / 8)};
}
