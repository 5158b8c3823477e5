/*
 * Works below libsndfile: it finds a WAV header's two sizes, from libsndfile's log or from the
 * file itself, and decodes sample bytes taken straight from a descriptor. Decode asks Fill for at
 * least one whole frame, Fill reads through ReadSome, and bytes of an unfinished frame stay at the
 * start of the buffer for the next call. Reaching the end or an error is remembered, so the
 * descriptor is not read again after it.
 */
#include "input/raw_pcm.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

// A read of fd that waits out a descriptor left non-blocking and goes on
// after a signal: what read returns otherwise.
ssize_t ReadSome(int fd, void* to, std::size_t count) {
  for (;;) {
    const ssize_t got = read(fd, to, count);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // Sleeps without a time limit until there is something to read or the other end closes. The
    // result of poll can be ignored, since the next read tells what happened.
    pollfd ready = {fd, POLLIN, 0};
    (void)poll(&ready, 1, -1);
  }
}

std::uint32_t LE32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t BE32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
         static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}

// The number at the start of the log's line that begins with `label`.
bool LoggedNumber(const char* log, const char* label, std::uint32_t& value) {
  const std::size_t length = std::strlen(label);
  for (const char* line = log; *line != '\0';) {
    if (std::strncmp(line, label, length) == 0) {
      char* end = nullptr;
      const unsigned long long number = std::strtoull(line + length, &end, 10);
      // No digits after the label, or a number beyond 32 bits, gives false; 4294967295 still
      // passes, as it is a size that ToTheEnd looks for.
      if (end == line + length || number > 0xFFFFFFFFull) return false;
      value = static_cast<std::uint32_t>(number);
      return true;
    }
    const char* next = std::strchr(line, '\n');
    if (next == nullptr) break;
    line = next + 1;
  }
  return false;
}

}  // namespace

bool LoggedWavSizes(SNDFILE* file, WavSizes& sizes) {
  // Filled with zeros and offered one byte short, so the text ends in a zero even when the log is
  // longer.
  std::vector<char> log(16384, '\0');
  sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()) - 1);
  return LoggedNumber(log.data(), "RIFF : ", sizes.riff) && LoggedNumber(log.data(), "data : ", sizes.data);
}

bool ReadWavSizes(int fd, WavSizes& sizes, std::int64_t& dataOffset) {
  unsigned char head[12];
  if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  const bool little = std::memcmp(head, "RIFF", 4) == 0;
  if ((!little && std::memcmp(head, "RIFX", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0) return false;
  auto size = [little](const unsigned char* p) { return little ? LE32(p) : BE32(p); };
  sizes.riff = size(head + 4);
  // The chunks before the samples: a handful in any file met so far.
  const int kChunks = 256;
  // The first chunk follows the 4-byte tag, the 4-byte size and the WAVE mark.
  std::int64_t at = 12;
  for (int c = 0; c < kChunks; c++) {
    unsigned char chunk[8];
    if (pread(fd, chunk, sizeof chunk, at) != static_cast<ssize_t>(sizeof chunk)) return false;
    const std::uint32_t length = size(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      sizes.data = length;
      dataOffset = at + 8;
      return true;
    }
    // Chunks start at even offsets, so an odd length has a pad byte after it: length 5 moves on by
    // 8 + 5 + 1 = 14. The sum is 64-bit because a length near 4 GiB would wrap in 32.
    at += 8 + static_cast<std::int64_t>(length) + (length & 1);
  }
  return false;
}

int StoredWidth(int subFormat) {
  // A-law and u-law count as one byte here, though RawPcm::Decodes does not accept them; ask that
  // before decoding.
  switch (subFormat) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
  }
}

RawPcm::RawPcm(int fd, int subFormat, int channels)
    : fd_(fd), sub_(subFormat), width_(StoredWidth(subFormat)), channels_(channels) {}

bool RawPcm::Fill(std::size_t want) {
  const std::size_t frame = static_cast<std::size_t>(width_) * static_cast<std::size_t>(channels_);
  want = std::max(want, frame);
  if (bytes_.size() < want) bytes_.resize(want);
  // Stops at the first whole frame instead of waiting for all of `want`, so a slow pipe's samples
  // are passed on as they come. As held_ is below frame, and frame is at most want, the count
  // asked for is above zero.
  while (held_ < frame && !ended_) {
    const ssize_t got = ReadSome(fd_, bytes_.data() + held_, want - held_);
    if (got <= 0) ended_ = true, failed_ = got < 0;
    else held_ += static_cast<std::size_t>(got);
  }
  // Still true after the end if a whole frame is held, so the last frames are delivered before
  // Decode returns 0.
  return held_ >= frame;
}

template <typename Sample>
long RawPcm::Decode(Sample* to, long frames) {
  const std::size_t frame = static_cast<std::size_t>(width_) * static_cast<std::size_t>(channels_);
  if (frames <= 0 || width_ == 0 || !Fill(static_cast<std::size_t>(frames) * frame)) return 0;
  // For 16-bit stereo a frame is 4 bytes: 10 bytes held give 2 frames, and 2 bytes wait for the
  // next call.
  const std::size_t whole = std::min(static_cast<std::size_t>(frames), held_ / frame);
  const std::size_t values = whole * static_cast<std::size_t>(channels_);
  const unsigned char* p = bytes_.data();
  for (std::size_t i = 0; i < values; i++, p += width_) {
    if constexpr (std::is_same<Sample, short>::value) {
      // The unsigned middle 128 becomes 0, 0 becomes -32768 and 255 becomes 32512.
      if (sub_ == SF_FORMAT_PCM_U8) to[i] = static_cast<short>((p[0] - 128) * 256);
      else to[i] = static_cast<short>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
    } else if constexpr (std::is_same<Sample, int>::value) {
      // The three bytes go to the top of the int, so the sign lands in its top bit: FF FF FF gives
      // -256, and 01 00 00 gives 256.
      if (sub_ == SF_FORMAT_PCM_24)
        to[i] = static_cast<int>(static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                                 static_cast<std::uint32_t>(p[2]) << 24);
      else to[i] = static_cast<int>(LE32(p));
    } else {
      if (sub_ == SF_FORMAT_FLOAT) {
        const std::uint32_t bits = LE32(p);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        to[i] = value;
      } else {
        const std::uint64_t bits = LE32(p) | static_cast<std::uint64_t>(LE32(p + 4)) << 32;
        std::memcpy(&to[i], &bits, sizeof bits);
      }
    }
  }
  held_ -= whole * frame;
  // Source and target can overlap, hence memmove.
  std::memmove(bytes_.data(), bytes_.data() + whole * frame, held_);
  return static_cast<long>(whole);
}

// The Read overloads in the header call Decode, whose body is only here, so each sample type they
// use needs its instantiation.
template long RawPcm::Decode(short*, long);
template long RawPcm::Decode(int*, long);
template long RawPcm::Decode(double*, long);

void DrainDescriptor(int fd) {
  std::vector<unsigned char> piece(1 << 16);
  // Ends on a read error as well as at the end of the stream; the caller is not told which.
  while (ReadSome(fd, piece.data(), piece.size()) > 0) {
  }
}
