/*
 * Presents a window of an audio file as a 16-bit PCM WAV file that can be read from any byte,
 * without ever building it whole. The size follows from the frame count alone, so it is known
 * before the file is opened, but Open must succeed before Read is asked for samples. Read makes
 * the 44 header bytes on demand and serves the rest from one buffer of decoded frames, which suits
 * reading in order. ByteRange turns a request's Range header into the bytes to read.
 */
#include "server/audio_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// Header and samples together stay below 2^31 bytes, so the header's 32-bit sizes cannot overflow.
// Stereo takes 4 bytes a frame, which gives 536870900 frames. channels must not be 0.
long WindowFrames(int channels) { return static_cast<long>((0x7FFFFFFFul - 44) / (2ul * static_cast<unsigned long>(channels))); }

// A start at or past the file's end gives 0 frames, and so a WAV file of just its header.
AudioStream::AudioStream(long from, long frames, int channels, double rate)
    : from_(from),
      frames_(std::max(0L, std::min(frames - from, WindowFrames(channels)))),
      channels_(channels),
      rate_(rate),
      blockAlign_(2u * static_cast<unsigned>(channels)) {}

AudioStream::~AudioStream() {
  if (file_ != nullptr) sf_close(file_);
}

bool AudioStream::Open(const std::string& path) {
  SF_INFO info{};
  file_ = sf_open(path.c_str(), SFM_READ, &info);
  if (file_ == nullptr) return false;
  // The header and the frame size come from the constructor's channel count, so a file that
  // differs would be cut into wrong frames. The destructor closes the handle in this case too.
  if (info.channels != channels_) return false;
  // (Floating-point samples come as libsndfile scales them, full scale to
  // full scale; asking it to scale by the peak would read the whole file.)
  return true;
}

namespace {
void Put16(char* p, unsigned v) {
  p[0] = static_cast<char>(v & 255);
  p[1] = static_cast<char>(v >> 8 & 255);
}
void Put32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<char>(v >> (8 * i) & 255);
}
}  // namespace

// May return fewer than max bytes before the end, since one call serves at most the header and one
// buffer; the caller goes on from at plus the count returned.
long AudioStream::Read(std::uint64_t at, char* out, std::size_t max) {
  const std::uint64_t size = Size();
  if (at >= size || max == 0) return 0;
  std::size_t written = 0;
  if (at < 44) {
    char header[44];
    const std::uint32_t data = static_cast<std::uint32_t>(static_cast<std::uint64_t>(frames_) * blockAlign_);
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
    Put32(header + 4, 36 + data);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    Put32(header + 16, 16);
    Put16(header + 20, 1);
    Put16(header + 22, static_cast<unsigned>(channels_));
    const std::uint32_t rate = static_cast<std::uint32_t>(rate_ + 0.5);
    Put32(header + 24, rate);
    Put32(header + 28, rate * blockAlign_);
    Put16(header + 32, blockAlign_);
    Put16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    Put32(header + 40, data);
    const std::size_t n = std::min<std::size_t>(max, static_cast<std::size_t>(44 - at));
    std::memcpy(out, header + at, n);
    written = n;
    at += n;
  }
  if (written == max || at >= size) return static_cast<long>(written);
  // From the frames decoded last, decoding the next ones (seeking only
  // when the bytes asked for are elsewhere: libsndfile's seek may be slow).
  const std::uint64_t offset = at - 44;
  const long frame = static_cast<long>(offset / blockAlign_);
  if (frame < bufferFirst_ || frame >= bufferFirst_ + bufferFrames_) {
    const long count = std::min(32768L, frames_ - frame);
    // position_ starts at -1, so the first read seeks; after that, reading in order needs no seek.
    if (position_ != from_ + frame) {
      if (sf_seek(file_, from_ + frame, SEEK_SET) < 0) return -1;
      position_ = from_ + frame;
    }
    samples_.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(channels_));
    const sf_count_t got = sf_readf_short(file_, samples_.data(), count);
    if (got <= 0) return -1;
    position_ += static_cast<long>(got);
    // The decoder may give fewer frames than count, so the buffer's range is set from what came.
    bufferFirst_ = frame;
    bufferFrames_ = static_cast<long>(got);
    bytes_.resize(static_cast<std::size_t>(got) * blockAlign_);
    for (std::size_t i = 0; i < samples_.size() && 2 * i + 1 < bytes_.size(); i++) {
      const unsigned short v = static_cast<unsigned short>(samples_[i]);
      bytes_[2 * i] = static_cast<char>(v & 255);
      bytes_[2 * i + 1] = static_cast<char>(v >> 8);
    }
  }
  // A request may start inside a frame: in stereo, byte 1050 is offset 1006, in frame 251, and if
  // the buffer starts at that frame, copying starts at its byte 2.
  const std::size_t from = static_cast<std::size_t>(offset - static_cast<std::uint64_t>(bufferFirst_) * blockAlign_);
  const std::size_t n = std::min(max - written, bytes_.size() - from);
  std::memcpy(out + written, bytes_.data() + from, n);
  return static_cast<long>(written + n);
}

// For a size of 1000, "bytes=-200" gives [800, 1000), "bytes=900-2000" is cut to [900, 1000), and
// "bytes=1000-" gives -1. first and end are set only when 1 is returned.
int ByteRange(const char* header, std::uint64_t size, std::uint64_t& first, std::uint64_t& end) {
  if (header == nullptr || size == 0) return 0;
  if (std::strncmp(header, "bytes=", 6) != 0) return 0;
  const char* p = header + 6;
  if (std::strchr(p, ',') != nullptr) return 0;  // several ranges: the whole file
  // The digit test comes first because strtoull would also take spaces and a sign.
  auto number = [](const char*& q, std::uint64_t& v) {
    if (*q < '0' || *q > '9') return false;
    errno = 0;
    char* e = nullptr;
    v = std::strtoull(q, &e, 10);
    if (errno != 0) return false;
    q = e;
    return true;
  };
  std::uint64_t a = 0, b = 0;
  if (*p == '-') {
    p++;
    if (!number(p, b) || *p != '\0') return 0;
    if (b == 0) return -1;
    first = size - std::min(b, size);
    end = size;
    return 1;
  }
  if (!number(p, a) || *p != '-') return 0;
  p++;
  if (*p == '\0') b = size - 1;
  else if (!number(p, b) || *p != '\0' || b < a) return 0;
  if (a >= size) return -1;
  first = a;
  // Limiting b before adding 1 keeps the largest 64-bit value from wrapping to 0.
  end = std::min(b, size - 1) + 1;
  return 1;
}
