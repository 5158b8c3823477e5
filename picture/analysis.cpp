// Audio files through libsndfile, analysed block by block as wavspec does:
// the same Blackman window, RealTransform and magnitudes, on samples in
// full-scale units. libsndfile scales integer samples by a power of two
// (16-bit: 2^-15), which is exact, so for a 16-bit mono PCM WAV at hop = N
// every magnitude is wavspec's times 2^-15, bit for bit.
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "destination.h"
#include "fft.h"
#include "kernels.h"
#include "spectra.h"
#include "window.h"

namespace {

// Frames read at a time, all channels together: about 512 KiB of doubles.
const long kReadSamples = 1 << 16;

class AudioSpectra : public Spectra {
 public:
  explicit AudioSpectra(const Options& options) : path_(options.input) {
    SF_INFO format = {};
    file_ = sf_open(path_.c_str(), SFM_READ, &format);
    if (file_ == nullptr) Die("cannot read " + path_ + ": " + sf_strerror(nullptr));
    channels_ = format.channels;
    if (format.samplerate <= 0 || channels_ <= 0) Die(path_ + " has no sample rate or no channels");
    if (format.frames <= 0 || format.frames == SF_COUNT_MAX)
      Die("cannot tell how long " + path_ + " is: give a file rather than a pipe");
    info_.points = options.points;
    info_.hop = options.hop;
    info_.rate = format.samplerate;
    info_.fullScale = true;
    if (options.channel > channels_)
      Die("--channel " + std::to_string(options.channel) + ": " + path_ + " has " + std::to_string(channels_) +
          (channels_ == 1 ? " channel" : " channels"));
    if (options.channel > 0) info_.channels = {options.channel};
    else for (int c = 1; c <= channels_; c++) info_.channels.push_back(c);
    frames_ = format.frames;
    if (frames_ < options.points)
      Die(path_ + " holds " + std::to_string(frames_) + " samples per channel, fewer than N = " +
          std::to_string(options.points) + ": choose a smaller --points");
    info_.blocks = (frames_ - options.points) / options.hop + 1;
    info_.frames = frames_;
  }
  ~AudioSpectra() override { sf_close(file_); }
  AudioSpectra(const AudioSpectra&) = delete;
  AudioSpectra& operator=(const AudioSpectra&) = delete;

  const SpectraInfo& Info() const override { return info_; }

  void Run(const RecordSink& sink) override {
    const int n = info_.points;
    const int panels = static_cast<int>(info_.channels.size());
    PrepareFFT(static_cast<std::int16_t>(n));
    const BlockKernels kernels = SelectBlockKernels();
    std::vector<double> window(n), samples(n), magnitudes(n / 2);
    FillWindow(window.data(), n);

    const long framesPerRead = std::max(1L, kReadSamples / channels_);
    std::vector<double> frames(static_cast<std::size_t>(framesPerRead) * channels_);
    // Each panel's samples not yet used by a block: pending[p][start ...).
    std::vector<std::vector<double>> pending(panels);
    std::size_t start = 0;
    long block = 0;
    while (block < info_.blocks) {
      const sf_count_t got = sf_readf_double(file_, frames.data(), framesPerRead);
      if (got <= 0) break;  // fewer frames than the header said: the rest stays quiet
      for (int p = 0; p < panels; p++) {
        const int c = info_.channels[p] - 1;
        std::vector<double>& mine = pending[p];
        mine.erase(mine.begin(), mine.begin() + static_cast<long>(std::min(start, mine.size())));
        for (sf_count_t f = 0; f < got; f++) mine.push_back(frames[f * channels_ + c]);
      }
      start = 0;
      const std::size_t have = pending[0].size();
      for (; block < info_.blocks && start + n <= have; block++, start += info_.hop) {
        for (int p = 0; p < panels; p++) {
          const double* x = pending[p].data() + start;
          for (int i = 0; i < n; i++) samples[i] = x[i] * window[i];
          RealTransform(samples.data());
          kernels.magnitudes(samples.data(), magnitudes.data(), n);
          sink(p, block, magnitudes.data());
        }
      }
    }
    if (sf_error(file_) != SF_ERR_NO_ERROR) Die("cannot read " + path_ + ": " + sf_strerror(file_));
    ReleaseFFT();
  }

 private:
  std::string path_;
  SNDFILE* file_ = nullptr;
  int channels_ = 0;
  long frames_ = 0;
  SpectraInfo info_;
};

}  // namespace

std::unique_ptr<Spectra> OpenAudio(const Options& options) { return std::make_unique<AudioSpectra>(options); }
