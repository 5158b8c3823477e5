/*
 * Helpers that make test input and measure test output. On the picture side, PNG bytes are decoded
 * through cairo into one brightness level and one 0xRRGGBB colour per pixel, row by row, and the
 * brightness searches work on those levels. On the sound side, a callback giving each channel's
 * value at each frame is turned into 16-bit WAV bytes in memory or into a file written by
 * libsndfile. The rest pins the process to a core and looks up programs.
 */
#include "pictures.h"

#include <cairo.h>
#include <sched.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Searches rows y0 up to but not including y1, where a negative y1 means the picture's height.
// Equal levels keep the topmost row.
int Picture::BrightestRow(int x, int y0, int y1) const {
  if (y1 < 0) y1 = height;
  int best = y0;
  for (int y = y0 + 1; y < y1; y++)
    if (Level(x, y) > Level(x, best)) best = y;
  return best;
}

// Averages all rows within half a level of the peak, so two equally bright rows 10 and 11 give
// 10.5. The range must hold at least one row, or there is nothing to divide by.
double Picture::BrightestRowCentre(int x, int y0, int y1) const {
  if (y1 < 0) y1 = height;
  const double top = Level(x, BrightestRow(x, y0, y1));
  double sum = 0;
  int count = 0;
  for (int y = y0; y < y1; y++)
    if (Level(x, y) >= top - 0.5) sum += y, count++;
  return sum / count;
}

double Picture::Brightest() const {
  double best = 0;
  for (double v : levels) best = std::max(best, v);
  return best;
}

Picture DecodePng(const Bytes& bytes) {
  Picture picture;
  // Byte 25 is read next, so at least 26 bytes are needed; a picture returned early keeps its
  // default ok.
  if (bytes.size() < 26 || std::memcmp(bytes.data(), "\x89PNG", 4) != 0) return picture;
  picture.gray = bytes[25] == 0;  // IHDR colour type
  struct Reader {
    const Bytes* bytes;
    std::size_t at;
  } reader{&bytes, 0};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        // Cairo expects exactly length bytes, so a truncated file has to be reported as a read
        // error.
        if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    // Rows may be padded, so they are stepped by stride and not by width.
    const int stride = cairo_image_surface_get_stride(surface);
    const bool a8 = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_A8;
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < picture.height; y++) {
      for (int x = 0; x < picture.width; x++) {
        if (a8) {
          const unsigned char g = data[y * stride + x];
          picture.levels.push_back(g);
          picture.colours.push_back(static_cast<std::uint32_t>(g) * 0x010101u);
          continue;
        }
        std::uint32_t p;
        // Cairo keeps these pixels as native-endian 32-bit words with red in bits 16 to 23, so
        // copying the word works on either byte order.
        std::memcpy(&p, data + y * stride + 4 * x, 4);
        // The weights add up to 1: white gives 255, pure green about 182.4.
        picture.levels.push_back(0.2126 * (p >> 16 & 0xFF) + 0.7152 * (p >> 8 & 0xFF) + 0.0722 * (p & 0xFF));
        picture.colours.push_back(p & 0xFFFFFFu);
      }
    }
    picture.ok = true;
  }
  cairo_surface_destroy(surface);
  return picture;
}

Picture Decode(const std::string& path) { return DecodePng(ReadFile(path)); }

// Values should stay within -1 to 1, since only the low 16 bits are kept: 0.5 becomes 16384, -1
// becomes -32767. Channels are interleaved frame by frame.
Bytes Wav16(int rate, int channels, double seconds, const std::function<double(int, long)>& value) {
  Bytes data;
  const long frames = std::lround(seconds * rate);
  for (long i = 0; i < frames; i++)
    for (int c = 0; c < channels; c++)
      PutLE16(data, static_cast<unsigned>(static_cast<int>(std::lround(32767 * value(c, i)))) & 0xFFFF);
  Bytes b;
  PutTag(b, "RIFF");
  // The RIFF length leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
  // data header make 36.
  PutLE32(b, static_cast<std::uint32_t>(36 + data.size()));
  PutTag(b, "WAVE");
  PutTag(b, "fmt ");
  PutLE32(b, 16);
  PutLE16(b, 1);
  PutLE16(b, static_cast<unsigned>(channels));
  PutLE32(b, static_cast<std::uint32_t>(rate));
  PutLE32(b, static_cast<std::uint32_t>(rate * channels * 2));
  PutLE16(b, static_cast<unsigned>(channels * 2));
  PutLE16(b, 16);
  PutTag(b, "data");
  PutLE32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Silent before from seconds; the phase still counts from sample 0, so the tone may start in
// mid-wave.
Bytes Tone(int rate, double hz, double amplitude, double seconds, double from) {
  return Wav16(rate, 1, seconds,
               [=](int, long i) { return i < from * rate ? 0.0 : amplitude * std::sin(2 * M_PI * hz * i / rate); });
}

// Threads and child processes started afterwards inherit the mask, so call it before creating
// them.
void PinToOneCore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(sched_getcpu(), &set);
  sched_setaffinity(0, sizeof set, &set);
}

bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool WriteSound(const std::string& path, int format, int rate, int channels, long frames,
                const std::function<double(int channel, long i)>& value) {
  SF_INFO info = {};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  // One frame's buffer is reused for every write, so long sounds need little memory.
  std::vector<double> frame(static_cast<std::size_t>(channels));
  for (long i = 0; i < frames; i++) {
    for (int c = 0; c < channels; c++) frame[static_cast<std::size_t>(c)] = value(c, i);
    if (sf_writef_double(file, frame.data(), 1) != 1) break;
  }
  return sf_close(file) == 0;
}
