// wavspec-plot: a spectrogram of an audio file, or of a wavspec record file,
// as a PNG picture with axes, units and a dB colour bar.
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "destination.h"
#include "fft.h"
#include "options.h"
#include "plot_grid.h"
#include "drawing.h"
#include "sources.h"

namespace {

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Hertz(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%g Hz", rate);
  return text;
}

// The frequencies drawn, in Hz (bins when the rate is unknown); the height
// in pixels is set once it is known.
Scale FrequencyScale(const Options& o, double rate, int points) {
  const double nyquist = rate / 2;
  double lo = o.fmin >= 0 ? o.fmin : (o.log ? rate / points : 0);
  const double hi = o.fmax >= 0 ? o.fmax : nyquist;
  if (hi > nyquist) Die("--fmax " + Hertz(hi) + " is above half the sample rate (" + Hertz(nyquist) + ")");
  if (lo >= hi) Die("--fmin " + Hertz(lo) + " is not below the top of the picture (" + Hertz(hi) + ")");
  if (o.log && lo <= 0) lo = rate / points;
  return Scale{lo, hi, 1, o.log};
}

// The cores this process may run on (taskset, cpusets), at least one.
long UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// Fills grid with every record. A long seekable audio file is cut into
// ranges of blocks analysed side by side, each into a grid of its own
// (merged by the maximum at the end, so the picture is the same as from
// one pass), on as many threads as there are usable cores, up to eight, while
// the grids stay within 64 MiB.
void Analyse(Spectra& spectra, const PlotGeometry& geometry, PlotGrid& grid) {
  const SpectraInfo& info = spectra.Info();
  const double gridBytes = 4.0 * geometry.panels * geometry.width * geometry.height;
  long threads = std::min(UsableCores(), 8L);
  threads = std::min<long>(threads, std::max(1L, info.blocks / 2048));
  threads = std::min<long>(threads, std::max(1L, static_cast<long>((64 << 20) / gridBytes)));
  if (!spectra.Splittable()) threads = 1;
  if (info.fullScale) PrepareFFT(static_cast<std::int16_t>(info.points));

  auto sinkFor = [](PlotGrid& g) {
    return [&g](int panel, long block, const double* magnitudes) { g.Add(panel, block, magnitudes); };
  };
  std::vector<std::unique_ptr<PlotGrid>> grids;
  for (long t = 1; t < threads; t++) grids.push_back(std::make_unique<PlotGrid>(geometry));
  std::vector<std::string> errors(threads);
  std::vector<std::thread> workers;
  for (long t = 1; t < threads; t++) {
    workers.emplace_back([&, t] {
      PlotGrid& mine = *grids[t - 1];
      errors[t] = spectra.Run(t * info.blocks / threads, (t + 1) * info.blocks / threads, sinkFor(mine));
      mine.Flush();
    });
  }
  errors[0] = spectra.Run(0, info.blocks / threads, sinkFor(grid));
  grid.Flush();
  for (std::thread& w : workers) w.join();
  for (const std::string& e : errors)
    if (!e.empty()) Die(e);
  for (const auto& g : grids) grid.MergeFrom(*g);
  if (info.fullScale) ReleaseFFT();
}

void Run(const Options& o) {
  OpenDestination(o.image, o.input);
  const std::unique_ptr<Spectra> spectra = o.recordFile ? OpenRecords(o) : OpenAudio(o);
  const SpectraInfo& info = spectra->Info();
  const bool knownRate = info.rate > 0;
  // Without a rate, frequencies count bins and times count records.
  const double rate = knownRate ? info.rate : info.points;
  const int bins = info.points / 2;
  const int panels = static_cast<int>(info.channels.size());

  Scale frequency = FrequencyScale(o, rate, info.points);
  int width = o.width, height = o.height;
  if (o.bare && !o.widthGiven) width = static_cast<int>(std::min<long>(info.blocks, 2000));
  if (o.bare && !o.heightGiven) {
    const double binWidth = rate / info.points;
    const long inRange = static_cast<long>(frequency.hi / binWidth) - static_cast<long>(frequency.lo / binWidth);
    height = static_cast<int>(std::max(1L, std::min<long>(o.log ? bins : inRange, bins)));
  }
  if (static_cast<double>(width) * height * panels > 256.0 * 1024 * 1024)
    Die("the plot would hold more than 256 million pixels: lower --width or --height, or pick a --channel");
  frequency.pixels = height;

  // The whole input along the time axis; record b stands for the hop
  // around its block's centre, (b hop + N/2) / rate.
  // A bare picture of one column per record spans the records exactly.
  const double first = (info.points / 2.0 - info.hop / 2.0) / rate;
  Scale time{0, static_cast<double>(info.frames) / rate, static_cast<double>(width)};
  if (o.bare && !o.widthGiven) time = Scale{first, first + static_cast<double>(info.blocks) * info.hop / rate, static_cast<double>(width)};
  PlotGeometry geometry;
  geometry.panels = panels;
  geometry.bins = bins;
  geometry.binWidth = rate / info.points;
  geometry.width = width;
  geometry.height = height;
  geometry.frequency = frequency;
  geometry.time = time;
  geometry.first = first;
  geometry.step = info.hop / rate;
  PlotGrid grid(geometry);
  Analyse(*spectra, geometry, grid);

  Drawing d;
  d.grid = &grid;
  d.time = time;
  d.frequency = frequency;
  d.frequencyUnit = knownRate ? FrequencyUnit::kHz : FrequencyUnit::kBins;
  d.timeUnit = knownRate ? TimeUnit::kSeconds : TimeUnit::kRecords;
  // A full-scale sine at a bin centre reads 0.42: that is 0 dBFS.
  d.reference = info.fullScale ? 0.42 : grid.Largest();
  d.range = o.range;
  d.levelUnit = info.fullScale ? "dBFS" : "dB re max";
  d.gray = o.gray;
  d.bare = o.bare;
  d.title = BaseName(o.input) + "  \u00b7  " + (knownRate ? Hertz(info.rate) + "  \u00b7  " : "") +
            "N = " + std::to_string(info.points) + ", hop " + std::to_string(info.hop) + "  \u00b7  Blackman window";
  for (int c : info.channels) d.panelNames.push_back("Channel " + std::to_string(c));
  DrawPicture(d);
  CommitDestination();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Run(ParseOptions(argc, argv));
  } catch (const std::bad_alloc&) {
    Die("out of memory");
  }
  return 0;
}
