// Audio files through libsndfile, analysed block by block as wavspec does:
// the same Blackman window, transform and magnitudes, on samples in
// full-scale units. libsndfile scales integer samples by a power of two
// (16-bit: 2^-15), which is exact, so for a 16-bit mono PCM WAV at hop = N
// every magnitude is wavspec's times 2^-15, bit for bit.
#include <sndfile.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "fail.h"
#include "fft.h"
#include "options.h"
#include "plan.h"
#include "sources.h"

namespace {

// Frames read at a time, all channels together: about 512 KiB of doubles.
const long kReadSamples = 1 << 16;

class AudioSource : public SpectrumSource {
 public:
  explicit AudioSource(const Options& options) : path_(options.input) {
    SF_INFO format = {};
    file_ = sf_open(path_.c_str(), SFM_READ, &format);
    if (file_ == nullptr) Die("cannot read " + path_ + ": " + sf_strerror(nullptr));
    if (format.samplerate <= 0 || format.channels <= 0) Die(path_ + " has no sample rate or no channels");
    if (format.frames <= 0 || format.frames == SF_COUNT_MAX)
      Die("cannot tell how long " + path_ + " is: give a file rather than a pipe");
    facts_.rate = format.samplerate;
    facts_.channels = format.channels;
    facts_.frames = format.frames;
    facts_.fullScale = true;
    seekable_ = format.seekable != 0;
  }
  ~AudioSource() override { sf_close(file_); }
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;

  const SourceFacts& Facts() const override { return facts_; }

  bool Splittable() const override { return seekable_; }

  std::string Stream(const Plan& plan, long firstBlock, long endBlock, const RecordSink& sink) override {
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
    const sf_count_t start = static_cast<sf_count_t>(firstBlock) * plan.hop;
    if (start > 0 && sf_seek(file, start, SEEK_SET) != start) return "cannot read " + path_ + ": " + sf_strerror(file);

    const int n = plan.points;
    const int channels = facts_.channels;
    const int panels = plan.Panels();
    std::vector<double> samples(static_cast<std::size_t>(n)), magnitudes(static_cast<std::size_t>(n / 2));
    const long framesPerRead = std::max(1L, kReadSamples / channels);
    std::vector<double> frames(static_cast<std::size_t>(framesPerRead) * static_cast<std::size_t>(channels));
    // Each panel's samples not yet used by a block: pending[p][used ...).
    std::vector<std::vector<double>> pending(static_cast<std::size_t>(panels));
    std::size_t used = 0;
    long block = firstBlock;
    while (block < endBlock) {
      const sf_count_t got = sf_readf_double(file, frames.data(), framesPerRead);
      if (got <= 0) break;  // fewer frames than the header said: the rest stays quiet
      for (int p = 0; p < panels; p++) {
        const int c = plan.channels[static_cast<std::size_t>(p)] - 1;
        std::vector<double>& mine = pending[static_cast<std::size_t>(p)];
        mine.erase(mine.begin(), mine.begin() + static_cast<long>(std::min(used, mine.size())));
        const std::size_t had = mine.size();
        mine.resize(had + static_cast<std::size_t>(got));
        double* to = mine.data() + had;
        if (channels == 1) std::copy(frames.begin(), frames.begin() + got, to);
        else
          for (sf_count_t f = 0; f < got; f++) to[f] = frames[static_cast<std::size_t>(f * channels + c)];
      }
      used = 0;
      const std::size_t have = pending[0].size();
      for (; block < endBlock && used + static_cast<std::size_t>(n) <= have;
           block++, used += static_cast<std::size_t>(plan.hop)) {
        for (int p = 0; p < panels; p++) {
          const double* x = pending[static_cast<std::size_t>(p)].data() + used;
          for (int i = 0; i < n; i++)
            samples[static_cast<std::size_t>(i)] = x[i] * plan.window[static_cast<std::size_t>(i)];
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
  SourceFacts facts_;
  bool seekable_ = false;
  std::mutex handoff_;
  bool handleTaken_ = false;
};

}  // namespace

std::unique_ptr<SpectrumSource> OpenAudio(const Options& options) { return std::make_unique<AudioSource>(options); }
