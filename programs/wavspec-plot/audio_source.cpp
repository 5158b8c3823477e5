// Audio files through libsndfile, analysed block by block as wavspec does:
// the same Blackman window, transform and magnitudes, on samples in
// full-scale units. libsndfile scales integer samples by a power of two
// (16-bit: 2^-15), which is exact, so for a 16-bit mono PCM WAV at hop = N
// every magnitude is wavspec's times 2^-15, bit for bit.
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "destination.h"
#include "fft.h"
#include "sources.h"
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
    seekable_ = format.seekable != 0;
    window_.resize(options.points);
    FillWindow(window_.data(), options.points);
  }
  ~AudioSpectra() override { sf_close(file_); }
  AudioSpectra(const AudioSpectra&) = delete;
  AudioSpectra& operator=(const AudioSpectra&) = delete;

  const SpectraInfo& Info() const override { return info_; }

  bool Splittable() const override { return seekable_; }

  std::string Run(long firstBlock, long endBlock, const RecordSink& sink) override {
    // The first range read goes through the handle opened to check the
    // file; every other one opens its own and seeks.
    SNDFILE* file = nullptr;
    {
      const std::lock_guard<std::mutex> lock(handoff_);
      if (!handleTaken_) {
        handleTaken_ = true;
        file = file_;
      }
    }
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> own(nullptr, sf_close);
    if (file == nullptr) {
      SF_INFO format = {};
      own.reset(sf_open(path_.c_str(), SFM_READ, &format));
      if (own == nullptr) return "cannot read " + path_ + ": " + sf_strerror(nullptr);
      file = own.get();
    }
    const sf_count_t start = static_cast<sf_count_t>(firstBlock) * info_.hop;
    if (start > 0 && sf_seek(file, start, SEEK_SET) != start) return "cannot read " + path_ + ": " + sf_strerror(file);

    const int n = info_.points;
    const int panels = static_cast<int>(info_.channels.size());
    std::vector<double> samples(n), magnitudes(n / 2);
    const long framesPerRead = std::max(1L, kReadSamples / channels_);
    std::vector<double> frames(static_cast<std::size_t>(framesPerRead) * channels_);
    // Each panel's samples not yet used by a block: pending[p][used ...).
    std::vector<std::vector<double>> pending(panels);
    std::size_t used = 0;
    long block = firstBlock;
    while (block < endBlock) {
      const sf_count_t got = sf_readf_double(file, frames.data(), framesPerRead);
      if (got <= 0) break;  // fewer frames than the header said: the rest stays quiet
      for (int p = 0; p < panels; p++) {
        const int c = info_.channels[p] - 1;
        std::vector<double>& mine = pending[p];
        mine.erase(mine.begin(), mine.begin() + static_cast<long>(std::min(used, mine.size())));
        const std::size_t had = mine.size();
        mine.resize(had + static_cast<std::size_t>(got));
        double* to = mine.data() + had;
        if (channels_ == 1) std::copy(frames.begin(), frames.begin() + got, to);
        else for (sf_count_t f = 0; f < got; f++) to[f] = frames[f * channels_ + c];
      }
      used = 0;
      const std::size_t have = pending[0].size();
      for (; block < endBlock && used + n <= have; block++, used += info_.hop) {
        for (int p = 0; p < panels; p++) {
          const double* x = pending[p].data() + used;
          for (int i = 0; i < n; i++) samples[i] = x[i] * window_[i];
          RealTransformMagnitudes(samples.data(), magnitudes.data());
          sink(p, block, magnitudes.data());
        }
      }
    }
    if (sf_error(file) != SF_ERR_NO_ERROR) return "cannot read " + path_ + ": " + sf_strerror(file);
    return "";
  }

 private:
  std::string path_;
  SNDFILE* file_ = nullptr;
  int channels_ = 0;
  long frames_ = 0;
  SpectraInfo info_;
  bool seekable_ = false;
  std::vector<double> window_;
  std::mutex handoff_;
  bool handleTaken_ = false;
};

}  // namespace

std::unique_ptr<Spectra> OpenAudio(const Options& options) { return std::make_unique<AudioSpectra>(options); }
