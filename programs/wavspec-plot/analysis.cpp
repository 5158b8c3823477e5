#include "analysis.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fail.h"
#include "fft.h"
#include "plan.h"
#include "plot_grid.h"
#include "progress.h"
#include "sources.h"

namespace {

// The cores this process may run on (taskset, cpusets), at least one.
long UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// Up to eight threads, one per usable core, each with at least 2048
// blocks, while the grids together stay within 64 MiB.
long ThreadsFor(const SpectrumSource& source, const Plan& plan) {
  if (!source.Splittable()) return 1;
  const double gridBytes = 4.0 * plan.Panels() * plan.width * plan.height;
  long threads = std::min(UsableCores(), 8L);
  threads = std::min<long>(threads, std::max(1L, plan.blocks / 2048));
  return std::min<long>(threads, std::max(1L, static_cast<long>((64 << 20) / gridBytes)));
}

// One range of blocks into one grid; what goes wrong comes back as a message.
std::string StreamInto(SpectrumSource& source, const Plan& plan, long first, long end, PlotGrid& grid,
                       Progress& progress) {
  try {
    // Counted in batches, so that the threads do not meet on the counter.
    long uncounted = 0;
    const std::string error = source.Stream(plan, first, end, [&](int panel, long block, const double* magnitudes) {
      grid.Add(panel, block, magnitudes);
      if (panel == 0 && ++uncounted == 256) progress.Add(uncounted), uncounted = 0;
    });
    progress.Add(uncounted);
    grid.Flush();
    return error;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace

void Analyse(SpectrumSource& source, const Plan& plan, PlotGrid& grid) {
  const long threads = ThreadsFor(source, plan);
  if (plan.fullScale && PrepareFFTTables(static_cast<std::int16_t>(plan.points)) != FftShortage::kNone)
    Die("out of memory");
  // Range t is [split[t], split[t + 1]), none beginning inside a run of
  // blocks that share their columns, so that no column is made from two
  // ranges: every pixel then comes out as from one pass, whatever the merge.
  std::vector<long> split(static_cast<std::size_t>(threads + 1), plan.blocks);
  split[0] = 0;
  for (long t = 1; t < threads; t++) {
    long b = std::max(t * plan.blocks / threads, split[static_cast<std::size_t>(t - 1)]);
    while (b > 0 && b < plan.blocks && grid.SameColumns(b - 1, b)) b++;
    split[static_cast<std::size_t>(t)] = b;
  }
  auto range = [&](long t) {
    return std::make_pair(split[static_cast<std::size_t>(t)], split[static_cast<std::size_t>(t + 1)]);
  };

  // Range t > 0 goes to a worker of its own while threads can be had; the
  // ranges left over when one cannot are taken by this thread after its own.
  auto progress = std::make_unique<Progress>(plan.blocks);
  std::vector<std::unique_ptr<PlotGrid>> grids;
  for (long t = 1; t < threads; t++) grids.push_back(std::make_unique<PlotGrid>(plan));
  std::vector<std::string> errors(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  long started = 1;
  for (; started < threads; started++) {
    try {
      workers.emplace_back([&, started] {
        const auto r = range(started);
        errors[static_cast<std::size_t>(started)] =
            StreamInto(source, plan, r.first, r.second, *grids[static_cast<std::size_t>(started - 1)], *progress);
      });
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  errors[0] = StreamInto(source, plan, range(0).first, range(0).second, grid, *progress);
  for (long t = started; t < threads && errors[0].empty(); t++)
    errors[0] = StreamInto(source, plan, range(t).first, range(t).second, grid, *progress);
  for (std::thread& w : workers) w.join();
  progress.reset();

  for (const std::string& e : errors)
    if (!e.empty()) Die(e);
  for (const auto& g : grids) grid.MergeFrom(*g);
  if (plan.fullScale) ReleaseFFT();
}
