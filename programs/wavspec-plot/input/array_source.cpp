/*
 * Streams spectra from an array in memory. ReadingOf chooses the sample form, UnitOf derives full
 * scale from it, and ArraySource feeds an ArrayReader through a SampleWindow into RunBlocks.
 * Stream builds its reader and window anew on each call and only reads the members.
 */
#include "input/array_source.h"

#include "input/block_loop.h"
#include "input/sample_window.h"
#include "large_fft.h"
#include "plan/plan.h"

Reading ReadingOf(SampleArray::Type type) {
  switch (type) {
    case SampleArray::Type::kInt8:
    case SampleArray::Type::kUInt8:
    case SampleArray::Type::kInt16: return Reading::kShorts;
    case SampleArray::Type::kInt32: return Reading::kInts;
    default: return Reading::kDoubles;
  }
}

// Follows the form read, not the stored type: an 8-bit 64 is shifted up to 16384, and over 32768
// that is 0.5 of full scale.
double UnitOf(SampleArray::Type type) {
  switch (ReadingOf(type)) {
    case Reading::kShorts: return 32768;
    case Reading::kInts: return 2147483648.0;
    default: return 1;
  }
}

namespace {

class ArraySource : public SpectrumSource {
 public:
  // Copies only the description; the samples stay in the caller's memory.
  ArraySource(const SampleArray& array, double rate) : array_(array) {
    facts_.rate = rate;
    facts_.channels = array.channels;
    facts_.frames = array.frames;
    facts_.fullScale = true;
    facts_.unit = UnitOf(array.type);
  }

  const SourceFacts& Facts() const override { return facts_; }
  bool Splittable() const override { return true; }
  bool Resumable() const override { return true; }

  StreamEnd Stream(const Analysis& analysis, const LargeTransform& transform, const StreamRequest& request,
                   const RecordSink& sink, const LanesSink& laneSink) override {
    StreamEnd result;
    const long n = analysis.points, hop = analysis.hop;
    const long lastBlock = request.end - 1;
    // The samples this range needs: from the first block's start to the
    // last one's end, as an audio file's range reads them.
    const long from = std::max(0L, (analysis.firstBlock + request.first) * hop);
    // With hop 256, 1024 points, firstBlock 0 and blocks 2 to 4, samples 512 up to 2048 are read,
    // or fewer if the array ends sooner.
    const long readLimit = std::min((analysis.firstBlock + lastBlock) * hop + n, array_.frames);
    ArrayReader reader(array_, from, PieceFor(array_.channels, readLimit - from));
    // Ranges overlap in the samples they read, so each counts non-finite ones only up to the next
    // range's start; -1 leaves the last range open.
    const long countFrom = request.first == 0 ? 0 : (analysis.firstBlock + request.first) * hop;
    const long countTo = request.end >= analysis.blocks ? -1 : (analysis.firstBlock + request.end) * hop;
    auto analyse = [&](auto sample) {
      using T = decltype(sample);
      // Room for as many blocks as the transform takes at once: four of 1024 points at hop 256
      // span 1792 samples.
      SampleWindow<T, ArrayReader> window(reader, ReadingOf(array_.type), array_.channels, analysis.channels,
                                          (analysis.firstBlock + request.first) * hop,
                                          n + (transform.Width() - 1) * hop);
      window.SetPosition(from, countFrom, countTo);
      RunBlocks(window, BlockRun{analysis, transform, request, lastBlock, readLimit}, sink, laneSink);
      result.nonFinite = window.NonFinite();
      result.firstNonFinite = window.FirstNonFinite();
    };
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (ReadingOf(array_.type) == Reading::kShorts) {
      // The argument only carries the sample type; its value is unused.
      analyse(short{});
      return result;
    }
#endif
    analyse(double{});
    return result;
  }

 private:
  SampleArray array_;
  SourceFacts facts_;
};

}  // namespace

std::unique_ptr<SpectrumSource> OpenArray(const SampleArray& array, double rate) {
  return std::make_unique<ArraySource>(array, rate);
}
