/*
 * Measures the sound inside each label: its peak, energy, 5% and 95% frequencies and bandwidths,
 * and prints them as tab-separated rows. Each selection is first turned into a rectangle of blocks
 * and bins; the source is then streamed once per run of nearby selections, and each block is added
 * to the sums of the selections open at that moment. A selection is finished at its last block, so
 * spectra are held only for those under way. This relies on each panel's blocks arriving in rising
 * order.
 */
#include "measure/measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>

#include "input/sources.h"
#include "large_fft.h"
#include "plan/plan.h"

namespace {

// A block covers one step, and its time is the middle of it, hence the half.
double Centre(const PlotMapping& m, long block) { return m.first + (static_cast<double>(block) + 0.5) * m.step; }

// The band drawn.
double BandLow(const PlotMapping& m) { return m.frequency.lo; }
double BandHigh(const PlotMapping& m) { return m.frequency.hi; }

// The factor is 10, not 20, because the values here are squared magnitudes.
double Decibels(double power) {
  return power > 0 ? 10 * std::log10(power) : -std::numeric_limits<double>::infinity();
}

// The width in frequency of the run of the mean spectrum's bins around its
// largest at or above the largest minus `drop` dB (see measure.h).
double Bandwidth(const std::vector<double>& mean, int firstBin, double df, double drop) {
  const int n = static_cast<int>(mean.size());
  int top = 0;
  for (int k = 1; k < n; k++)
    if (mean[static_cast<std::size_t>(k)] > mean[static_cast<std::size_t>(top)]) top = k;
  // Bins of zero power would be minus infinity; the floor keeps the slope of the interpolated line
  // finite.
  const double floorDb = -400;
  auto db = [&](int k) { return std::max(Decibels(mean[static_cast<std::size_t>(k)]), floorDb); };
  const double threshold = db(top) - drop;
  // Where the line in dB from bin `in` (at or above) to bin `out` (below)
  // crosses the threshold, in bins.
  auto crossing = [&](int in, int out) {
    // With a = -1, b = -5 and the threshold at -3, the crossing lies half a bin from `in`. Since a
    // is at or above the threshold and b below it, the divisor is positive.
    const double a = db(in), b = db(out);
    return in + (out - in) * (a - threshold) / (a - b);
  };
  // The run grows outwards only while neighbours stay above the threshold, so a second peak beyond
  // a dip is not counted.
  int lo = top, hi = top;
  while (lo > 0 && db(lo - 1) >= threshold) lo--;
  while (hi < n - 1 && db(hi + 1) >= threshold) hi++;
  // A run that reaches the edge of the band has no bin outside to interpolate to, so it ends at
  // the edge bin itself.
  const double lower = lo > 0 ? crossing(lo, lo - 1) : lo;
  const double upper = hi < n - 1 ? crossing(hi, hi + 1) : hi;
  (void)firstBin;
  return (upper - lower) * df;
}

}  // namespace

Cells CellsOf(const Selection& s, const Analysis& a, const PlotMapping& m) {
  Cells c;
  const double lo = s.band ? s.f0 : BandLow(m), hi = s.band ? s.f1 : BandHigh(m);
  if (s.panel < 0 || s.t1 < m.time.lo || s.t0 > m.time.hi || hi < BandLow(m) || lo > BandHigh(m) || a.blocks <= 0) {
    c.outside = true;
    return c;
  }
  // A block whose centre is an edge is in, whichever side the arithmetic
  // of the times puts it (a billionth of a hop), as on the page.
  const double at0 = (s.t0 - m.first) / m.step - 0.5, at1 = (s.t1 - m.first) / m.step - 0.5;
  // With first 0 and step 0.01, a label from 0.02 to 0.05 s gives 1.5 and 4.5, so blocks 2 to 4,
  // whose centres are 0.025, 0.035 and 0.045 s.
  double first = std::ceil(at0 - 1e-9), last = std::floor(at1 + 1e-9);
  // A label too short to hold a centre takes the one block nearest its middle: 1.6 and 1.9 give
  // block 2.
  if (first > last) first = last = std::round((at0 + at1) / 2);
  const double most = static_cast<double>(a.blocks - 1);
  // Clamped while still a double, so that a time far outside cannot overflow the cast.
  c.firstBlock = static_cast<long>(std::min(std::max(first, 0.0), most));
  c.lastBlock = static_cast<long>(std::min(std::max(last, 0.0), most));
  const double df = m.binWidth;
  // The highest bin index: 1024 points give 511, so the bin at half the sample rate is left out.
  const double bins = a.points / 2 - 1;
  double k0 = std::ceil(lo / df - 1e-9), k1 = std::floor(hi / df + 1e-9);
  // A band narrower than the bin spacing likewise takes the bin nearest its middle, so there is
  // always at least one bin.
  if (k0 > k1) k0 = k1 = std::round((lo + hi) / 2 / df);
  c.firstBin = static_cast<int>(std::min(std::max(k0, 0.0), bins));
  c.lastBin = static_cast<int>(std::min(std::max(k1, 0.0), bins));
  return c;
}

// Needs cells that are not marked outside, since the spectrum's size comes from their bins.
// Without a full scale the powers stay as they are.
SelectionSums::SelectionSums(const Cells& cells, double fullScale, double noiseBandwidth)
    : cells_(cells),
      scale_(fullScale > 0 ? 1 / (fullScale * fullScale) : 1),
      noiseBandwidth_(noiseBandwidth > 0 ? noiseBandwidth : 1),
      spectrum_(static_cast<std::size_t>(cells.lastBin - cells.firstBin + 1), 0.0) {}

// `magnitudes` is indexed from bin 0, the sums from firstBin. Blocks outside the selection are
// dropped here, so the caller may pass extra ones.
void SelectionSums::Add(long block, const double* magnitudes) {
  if (block < cells_.firstBlock || block > cells_.lastBlock) return;
  blocks_++;
  for (int k = cells_.firstBin; k <= cells_.lastBin; k++) {
    const double v = magnitudes[k];
    const double p = v * v * scale_;
    spectrum_[static_cast<std::size_t>(k - cells_.firstBin)] += p;
    // The strict comparison keeps the earliest block, and in it the lowest bin, among equal peaks.
    if (p > peak_) peak_ = p, peakBlock_ = block, peakBin_ = k;
  }
}

Measures SelectionSums::Finish(const Selection& s, const PlotMapping& m) const {
  Measures r;
  r.begin = s.t0, r.end = s.t1;
  r.low = s.band ? s.f0 : BandLow(m), r.high = s.band ? s.f1 : BandHigh(m);
  r.measured = true;
  r.blocks = blocks_;
  r.bins = static_cast<int>(spectrum_.size());
  double total = 0;
  for (double v : spectrum_) total += v;
  // Power summed over blocks and multiplied by the step is an integral over time: a steady sound
  // twice as long reads about 3 dB higher.
  r.energy = Decibels(total * m.step / noiseBandwidth_);
  // Returning here keeps the divisions by the block count and the search for a peak away from an
  // empty sum; the energy is already set.
  if (!(total > 0) || blocks_ == 0) {
    r.silent = true;
    return r;
  }
  const double df = m.binWidth;
  r.peakTime = Centre(m, peakBlock_);
  r.peakFreq = peakBin_ * df;
  r.peakLevel = Decibels(peak_);
  double sum = 0;
  bool five = false;
  for (std::size_t i = 0; i < spectrum_.size(); i++) {
    sum += spectrum_[i];
    const double f = static_cast<double>(cells_.firstBin + static_cast<int>(i)) * df;
    // Bin powers 1, 8, 1 total 10: the first bin passes 0.5 and sets the 5% frequency, the third
    // passes 9.5 and sets the 95% one.
    if (!five && sum >= 0.05 * total) r.freq5 = f, five = true;
    if (sum >= 0.95 * total) {
      r.freq95 = f;
      break;
    }
  }
  std::vector<double> mean(spectrum_);
  for (double& v : mean) v /= static_cast<double>(blocks_);
  r.bw3 = Bandwidth(mean, cells_.firstBin, df, 3);
  r.bw10 = Bandwidth(mean, cells_.firstBin, df, 10);
  return r;
}

// Results keep the order of `selections`, whatever order they are measured in; one that lies
// outside keeps its default Measures.
Result<std::vector<Measures>> MeasureSelections(SpectrumSource& source, const Analysis& analysis,
                                                const PlotMapping& mapping, const LargeTransform& transform,
                                                const std::vector<Selection>& selections) {
  const std::size_t count = selections.size();
  std::vector<Measures> results(count);
  std::vector<Cells> cells(count);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < count; i++) {
    cells[i] = CellsOf(selections[i], analysis, mapping);
    if (!cells[i].outside) order.push_back(i);
  }
  if (order.empty()) return results;
  // Sorted by first block, so that runs can be merged in one sweep and the stream can open
  // selections with a single advancing index.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return cells[a].firstBlock < cells[b].firstBlock; });
  const double fullScale = analysis.FullScaleMagnitude();
  const double noiseBandwidth = WindowNoiseBandwidth(analysis);
  // The runs of blocks the labels take, apart where more than kGap blocks
  // lie between them: each streamed on its own (reached by seeking), so
  // that two labels an hour apart do not read the hour between them.
  const long kGap = 4096;
  std::vector<std::pair<long, long>> runs;  // [first, end)
  // Blocks 0-99 and 4000-4100 merge into [0, 4101); a label beginning at 10000 lies past 4101 +
  // 4096 and starts a new run.
  for (std::size_t i : order) {
    if (!runs.empty() && cells[i].firstBlock <= runs.back().second + kGap)
      runs.back().second = std::max(runs.back().second, cells[i].lastBlock + 1);
    else
      runs.push_back({cells[i].firstBlock, cells[i].lastBlock + 1});
  }

  // The open sums and the index are local to the call, so a second attempt starts afresh and
  // overwrites what the first left in `results`.
  auto run = [&](bool fromStart) {
    // The selections under way, by index; the next to begin.
    std::map<std::size_t, std::unique_ptr<SelectionSums>> open;
    std::size_t next = 0;
    // Without seeking, one pass over every run together.
    const std::vector<std::pair<long, long>> passes =
        fromStart ? std::vector<std::pair<long, long>>{{runs.front().first, runs.back().second}} : runs;
    for (const auto& [first, end] : passes) {
      StreamRequest request;
      request.first = first;
      request.end = end;
      request.fromStart = fromStart;
      StreamEnd ended =
          source.Stream(analysis, transform, request, [&](int panel, long block, const double* values, bool) {
            // Selections open on reaching their first block, whichever panel delivers it; the
            // panel is checked below.
            while (next < order.size() && cells[order[next]].firstBlock <= block) {
              const std::size_t i = order[next++];
              open.emplace(i, std::make_unique<SelectionSums>(cells[i], fullScale, noiseBandwidth));
            }
            for (auto it = open.begin(); it != open.end();) {
              const std::size_t i = it->first;
              if (selections[i].panel != panel) {
                ++it;
                continue;
              }
              it->second->Add(block, values);
              if (block >= cells[i].lastBlock) {
                results[i] = it->second->Finish(selections[i], mapping);
                // Erasing returns the next entry, so the loop must not advance again.
                it = open.erase(it);
              } else {
                ++it;
              }
            }
          });
      if (ended.failure.failed()) return ended.failure;
    }
    // Those still open never saw their last block, as when the input ends early; they are measured
    // on what arrived.
    for (auto& [i, sums] : open) results[i] = sums->Finish(selections[i], mapping);
    return Failure::None();
  };
  Failure failure = run(false);
  // Only a failed seek is worth a second pass from the start; other failures go straight to the
  // caller.
  if (failure.is(Failure::Kind::kSeek)) failure = run(true);
  if (failure.failed()) return failure;
  return results;
}

namespace {

// -0.0004 to three decimals prints as "-0.000"; the sign is skipped and "0.000" returned.
std::string Fixed(double v, int decimals) {
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  // No "-0.000".
  if (std::string(text).find_first_not_of("-0.") == std::string::npos && text[0] == '-') return text + 1;
  return text;
}

// A tab or line break inside a label would shift the columns or split the row.
std::string Cleaned(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

}  // namespace

std::string MeasureHeader() {
  return "Begin Time (s)\tEnd Time (s)\tLow Freq (Hz)\tHigh Freq (Hz)\tDelta Time (s)\tDelta Freq (Hz)\t"
         "Peak Freq (Hz)\tPeak Time (s)\tFreq 5% (Hz)\tFreq 95% (Hz)\tBW 90% (Hz)\tEnergy (dB)\tLabel\tTier\t"
         "Peak Level (dBFS)\tBW -3 dB (Hz)\tBW -10 dB (Hz)\n";
}

// The cells must follow the column order of MeasureHeader. A selection not measured still gets a
// row with its own times, and its band if it has one; the measured cells stay empty but keep their
// tabs.
std::string MeasureRow(const Measures& m, const Selection& s, const std::string& text, const std::string& tier) {
  const double low = m.measured ? m.low : s.f0, high = m.measured ? m.high : s.f1;
  const bool band = m.measured || s.band;
  std::string row = Fixed(s.t0, 6) + "\t" + Fixed(s.t1, 6) + "\t" + (band ? Fixed(low, 3) : "") + "\t" +
                    (band ? Fixed(high, 3) : "") + "\t" + Fixed(s.t1 - s.t0, 6) + "\t" +
                    (band ? Fixed(high - low, 3) : "") + "\t";
  const bool shown = m.measured && !m.silent;
  auto cell = [&](bool given, double v, int decimals) { return (given ? Fixed(v, decimals) : std::string()) + "\t"; };
  // Energy depends on `measured` alone, so a silent selection shows "-inf" there and blanks in the
  // other measured cells.
  row += cell(shown, m.peakFreq, 3) + cell(shown, m.peakTime, 6) + cell(shown, m.freq5, 3) +
         cell(shown, m.freq95, 3) + cell(shown, m.freq95 - m.freq5, 3) + cell(m.measured, m.energy, 3);
  row += Cleaned(text) + "\t" + Cleaned(tier) + "\t";
  row += cell(shown, m.peakLevel, 3) + cell(shown, m.bw3, 3);
  row += shown ? Fixed(m.bw10, 3) : std::string();
  return row + "\n";
}
