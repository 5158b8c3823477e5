#include "block_loop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "aligned_alloc.h"
#include "fail.h"
#include "fft.h"
#include "kernels.h"
#include "record_format.h"

namespace {

// Input is read, and output written, in pieces of about this many bytes.
const long kChunkBytes = 256 * 1024;
const long kPage = 4096;  // bytes

void WriteAll(std::FILE* output, const unsigned char* bytes, std::size_t count) {
  if (count > 0 && std::fwrite(bytes, 1, count, output) != count) Fail("Error writing output file!");
}

using Buffer = std::unique_ptr<unsigned char[], decltype(&std::free)>;

// The kernel's copies for read() and write() (and memcpy) slow down about
// fifteen times over on some CPUs, Zen 3 among them, when the destination
// lies a few bytes above the source modulo 4 KiB. A buffer of `bytes` that
// meets file offsets of phase `filePhase` (mod 4 KiB) at its start, placed
// half a page away from them.
struct PlacedBuffer {
  Buffer memory{nullptr, std::free};
  unsigned char* start = nullptr;
};

PlacedBuffer PlaceBuffer(long bytes, long filePhase) {
  PlacedBuffer buffer;
  buffer.memory.reset(static_cast<unsigned char*>(AllocateAligned(static_cast<std::size_t>(bytes + kPage), kPage)));
  if (buffer.memory == nullptr) Fail("Error allocating memory");
  buffer.start = buffer.memory.get() + (filePhase % kPage + kPage / 2) % kPage;
  return buffer;
}

// Reserves the disk space of the records to come, as many as the input
// still holds at most, so that the filesystem allocates it in one step
// rather than page by page as the records arrive (a tenth of a whole run on
// ext4). The file's size still grows only with what is written. Returns
// the bytes reserved: 0 for pipes, devices and filesystems without it.
long ReserveRecords(std::FILE* input, std::FILE* output, long blocks, long blockBytes, long recordBytes) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  struct stat in, out;
  const off_t at = ftello(input);
  if (blocks <= 0 || at < 0 || fstat(fileno(input), &in) != 0 || fstat(fileno(output), &out) != 0 ||
      !S_ISREG(in.st_mode) || !S_ISREG(out.st_mode))
    return 0;
  const long present = in.st_size > at ? static_cast<long>((in.st_size - at) / blockBytes) : 0;
  const long bytes = (blocks < present ? blocks : present) * recordBytes;
  return bytes > 0 && fallocate(fileno(output), FALLOC_FL_KEEP_SIZE, 0, bytes) == 0 ? bytes : 0;
#else
  (void)input, (void)output, (void)blocks, (void)blockBytes, (void)recordBytes;
  return 0;
#endif
}

}  // namespace

void WriteSpectra(std::FILE* input, std::FILE* output, int points, const WaveData& data, const double* window,
                  double* samples, double* magnitudes) {
  const int bins = RecordValues(points);
  const long blockBytes = static_cast<long>(points) * (data.bits / 8);
  const long recordBytes = RecordBytes(points);
  const long blocksPerChunk = blockBytes < kChunkBytes ? kChunkBytes / blockBytes : 1;
  // Each input byte lands in `raw` at its file offset less the data's start
  // and a whole number of chunks; output bytes leave `records` for offsets
  // counted from 0. Owned, so that a harness whose Fail throws does not
  // leak them.
  const off_t dataStart = ftello(input);
  const PlacedBuffer raw =
      PlaceBuffer(blocksPerChunk * blockBytes, dataStart < 0 ? 0 : static_cast<long>(dataStart % kPage));
  const PlacedBuffer records = PlaceBuffer(blocksPerChunk * recordBytes, 0);

  const Weighting& weighting = ChosenKernels().weighting;
  const auto weigh = data.bits == 8 ? weighting.window8 : weighting.window16;
  const auto weighFour = data.bits == 8 ? weighting.window8x4 : weighting.window16x4;
  // Four blocks in the lanes of the vectors, where that is faster; their
  // magnitudes go straight into the records.
  const bool byFour = FourBlocksAtOnce() && kRecordIsNative;
  const std::unique_ptr<double[], decltype(&std::free)> lanes(
      byFour ? static_cast<double*>(AllocateAligned(4 * static_cast<std::size_t>(points) * sizeof(double))) : nullptr,
      std::free);
  if (byFour && lanes == nullptr) Fail("Error allocating memory");

  long blocksLeft = data.samples / points;
  const long reserved = ReserveRecords(input, output, blocksLeft, blockBytes, recordBytes);
  long written = 0;
  while (blocksLeft > 0) {
    const long wanted = blocksLeft < blocksPerChunk ? blocksLeft : blocksPerChunk;
    const std::size_t got = std::fread(raw.start, 1, static_cast<std::size_t>(wanted * blockBytes), input);
    if (got < static_cast<std::size_t>(wanted * blockBytes) && std::ferror(input)) Fail("Error reading input file!");
    const long full = static_cast<long>(got) / blockBytes;

    long block = 0;
    for (; byFour && block + 4 <= full; block += 4) {
      weighFour(raw.start + block * blockBytes, blockBytes, window, lanes.get(), points);
      double* const out[4] = {
          reinterpret_cast<double*>(records.start + block * recordBytes),
          reinterpret_cast<double*>(records.start + (block + 1) * recordBytes),
          reinterpret_cast<double*>(records.start + (block + 2) * recordBytes),
          reinterpret_cast<double*>(records.start + (block + 3) * recordBytes),
      };
      RealTransformMagnitudes4(lanes.get(), out);
    }
    for (; block < full; block++) {
      weigh(raw.start + block * blockBytes, window, samples, points);
      unsigned char* record = records.start + block * recordBytes;
      if (kRecordIsNative) {
        // The record buffer is aligned and records are whole doubles, so
        // the magnitudes can go there as they are.
        RealTransformMagnitudes(samples, reinterpret_cast<double*>(record));
      } else {
        RealTransformMagnitudes(samples, magnitudes);
        EncodeRecord(magnitudes, bins, record);
      }
    }
    WriteAll(output, records.start, static_cast<std::size_t>(full * recordBytes));
    written += full * recordBytes;

    if (full < wanted) break;  // the file ends inside the data chunk
    blocksLeft -= full;
  }
  // Space reserved beyond what was written (the input changed meanwhile)
  // is given back.
  if (reserved > written) {
    if (std::fflush(output) != 0) Fail("Error writing output file!");
    if (ftruncate(fileno(output), written) != 0) Fail("Error writing output file!");
  }
}
