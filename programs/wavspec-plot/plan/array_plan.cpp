/*
 * Works out what an array output holds and refuses array options for other formats. PlanArrays
 * reads the rate, the blocks and the frequency range that the analysis and the plot mapping
 * already carry, so those must be filled first; MakePlan and Complete both call it last. Its
 * result goes into plan.arrays, or comes back as a Failure naming the input.
 */
#include "plan/array_plan.h"

#include <cmath>

#include "options/options.h"
#include "plan/plan.h"
#include "plan/source_facts.h"
#include "scales/frequency_scales.h"

namespace {

Failure Refuse(const Options& o, const std::string& message) {
  return Failure::Refused(ShownName(o.input) + ": " + message);
}

}  // namespace

Failure PlanArrays(const Options& o, const SourceFacts& facts, Plan& plan) {
  const bool arrays = IsArrayFormat(o.format);
  if (!arrays) {
    if (o.levels) return Refuse(o, "--levels is for arrays (.npz, .npy, .csv): a picture draws the levels");
    if (o.mels > 0) return Refuse(o, "--mels is for arrays (.npz, .npy, .csv): a picture's axis takes --frequency-scale mel");
    return Failure::None();
  }
  const Analysis& a = plan.analysis;
  const PlotMapping& m = plan.mapping;
  ArrayPlan& ap = plan.arrays;
  // Complete starts from a copy of a plan that has been through here before; without this reset
  // the frequencies pushed below would be added to the earlier ones.
  ap = ArrayPlan{};
  ap.levels = o.levels;
  int mels = o.mels;
  if (o.frequencyScale == FrequencyWarp::kMel && mels == 0) mels = 128;
  if (o.frequencyScale != FrequencyWarp::kLinear && o.frequencyScale != FrequencyWarp::kMel)
    return Refuse(o, std::string("--frequency-scale ") + FrequencyWarpName(o.frequencyScale) +
                         " is for pictures and pages: arrays hold every bin, or mel bands with --mels K");
  if (o.format == ImageFormat::kCsv && a.Panels() > 1)
    return Refuse(o, "a .csv holds one channel, and the file has " + std::to_string(a.Panels()) +
                         ": pick one with --channel, or write .npz");
  const double rate = facts.rate > 0 ? facts.rate : a.points;
  if (mels > 0) {
    if (facts.rate <= 0) return Refuse(o, "--mels needs --rate for a record file");
    ap.mels = mels;
    const double lo = m.frequency.lo, hi = m.frequency.hi;
    ap.melWeights = MelWeights(rate, a.points, m.bins, mels, lo, hi, o.melFormula, o.melNorm);
    // The outermost edges only bound the first and last bands, so the inner ones are left as the
    // centres.
    const std::vector<double> edges = MelEdges(mels, lo, hi, o.melFormula);
    ap.frequencies.assign(edges.begin() + 1, edges.end() - 1);
  } else {
    // The bins whose centres lie in [--fmin, --fmax].
    ap.firstBin = static_cast<int>(std::ceil(m.frequency.lo / m.binWidth - 1e-9));
    // The 1e-9 keeps a bin whose centre is exactly a limit, should the division round to the wrong
    // side. With 10 Hz bins, 95 to 200 Hz gives bins 10 to 20, so endBin is 21. The cap matters at
    // half the sample rate, which is bin N/2, one past the last bin held.
    ap.endBin = std::min(m.bins, static_cast<int>(std::floor(m.frequency.hi / m.binWidth + 1e-9)) + 1);
    if (ap.firstBin >= ap.endBin) return Refuse(o, "no frequency bin lies between --fmin and --fmax");
    for (int k = ap.firstBin; k < ap.endBin; k++) ap.frequencies.push_back(k * m.binWidth);
  }
  ap.needsLargest = o.levels && (!a.fullScale || o.topAuto);
  if (ap.needsLargest && a.Streamed())
    return Refuse(o, std::string(a.fullScale ? "--top auto" : "--levels of a record file") +
                         " needs the loudest level first, which a stream read once cannot give: write the magnitudes, "
                         "or read a file");
  // Width() needs the bands or bins set above. At 512 values a block, 19531 blocks pass and 19532
  // are refused.
  if (o.format == ImageFormat::kCsv && !a.Streamed() &&
      static_cast<double>(a.blocks) * ap.Width() > kMaxCsvValues)
    return Refuse(o, "a .csv of " + std::to_string(a.blocks) + " blocks of " + std::to_string(ap.Width()) +
                         " values is too large for text (at most 10 million values): write .npz or .npy, or a "
                         "shorter part");
  return Failure::None();
}
