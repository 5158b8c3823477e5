// wavspec-plot: a spectrogram of an audio file, or of a wavspec record file,
// as a PNG, SVG or PDF picture with axes, units and a dB colour bar, or as
// an interactive HTML page.
//
// A run goes through its stages in order, each in a folder of its own, and
// only this file sequences them: what the user typed (options/), what
// follows from it and from the input (plan/, where options and input are
// refused, and the picture's layout, picture/layout.h, so that a picture
// too large is refused before any sample is read), the input opened
// (input/) and analysed into the plot's grid (analysis/), then the picture
// drawn (picture/) or the page made (page/), into the destination
// (output/). Every stage hands back what went wrong; the run ends here.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/plot_grid.h"
#include "arrays/array_writer.h"
#include "core/failure.h"
#include "input/sound.h"
#include "levels/levels.h"
#include "input/sources.h"
#include "labels/labels.h"
#include "measure/measure.h"
#include "options/options.h"
#include "output/destination.h"
#include "page/html_view.h"
#include "picture/drawing.h"
#include "picture/label_marks.h"
#include "picture/layout.h"
#include "plan/plan.h"

namespace {

// The value, or the end of the run with its failure's one line.
template <typename T>
T Take(Result<T> result) {
  if (result.failed()) Die(result.failure().message);
  return result.take();
}

void Check(const Failure& failure) {
  if (failure.failed()) Die(failure.message);
}

// The one warning of a run that drew NaN or infinite samples at the top of
// the scale.
void WarnOfNonFinite(const Options& options, const SourceFacts& facts, const AnalysisReport& report) {
  if (report.nonFinite == 0) return;
  if (IsArrayFormat(options.format) && !options.recordFile) {
    Warn(ShownName(options.input) + ": " + std::to_string(report.nonFinite) +
         (report.nonFinite == 1 ? " value" : " values") + " NaN or infinite, the first at " +
         Duration(static_cast<double>(report.firstNonFinite) / facts.rate) +
         ": the blocks that hold them are infinite (with --levels, at the top of the scale)");
    return;
  }
  const std::string count = std::to_string(report.nonFinite) + (report.nonFinite == 1 ? " value" : " values");
  if (options.recordFile) {
    Warn(ShownName(options.input) + ": " + count + " NaN or infinite, the first in record " +
         std::to_string(report.firstNonFinite) + ": drawn at the top of the scale");
  } else {
    Warn(ShownName(options.input) + ": " + count + " NaN or infinite, the first at " +
         Duration(static_cast<double>(report.firstNonFinite) / facts.rate) +
         ": the blocks that hold them are drawn at the top of the scale");
  }
}

// The one warning of a part that reaches past the input's end.
void WarnOfCutPart(const Options& options, const SourceFacts& facts, const Plan& plan) {
  if (!plan.analysis.cutAtEnd) return;
  const double rate = facts.rate > 0 ? facts.rate : plan.analysis.points;
  const std::string asked =
      options.duration > 0 ? "--duration " + Duration(options.duration) : "--end " + Duration(options.end);
  Warn(ShownName(options.input) + ": " + asked + " reaches past the end of the input (" +
       Duration(static_cast<double>(plan.analysis.partEnd) / rate) + "): drawn up to its end");
}

// The one warning of a file that holds fewer samples than its header
// announces.
void WarnOfEarlyEnd(const Options& options, const SourceFacts& facts, long held, long announced) {
  std::string ends = Duration(static_cast<double>(held) / facts.rate);
  std::string gives = Duration(static_cast<double>(announced) / facts.rate);
  // Less than a tenth of a second short: in samples, which tell the two apart.
  if (ends == gives) ends = std::to_string(held) + " samples", gives = std::to_string(announced);
  Warn(ShownName(options.input) + ": ends after " + ends + ", not at the " + gives +
       " its header gives: drawn over what it holds");
}

// The one warning of labels that lie outside the part drawn.
void WarnOfLabelsOutside(const std::vector<LabelFile>& files, const Plan& plan) {
  long outside = 0;
  for (const LabelFile& file : files)
    for (const Tier& tier : file.tiers)
      for (const Label& label : tier.labels) {
        bool drawn = false;
        for (int p = 0; p < plan.analysis.Panels(); p++) drawn = drawn || LabelOnPanel(label, plan.analysis, p);
        outside += label.shown && (!drawn || !LabelInside(label, plan.mapping));
      }
  if (outside == 0) return;
  const PlotMapping& m = plan.mapping;
  const bool seconds = plan.labels.timeUnit == TimeUnit::kSeconds;
  Warn(std::to_string(outside) + (outside == 1 ? " label lies" : " labels lie") +
       " outside the part drawn (" + (seconds ? Duration(m.time.lo) + " to " + Duration(m.time.hi) : std::string("its records")) +
       (m.frequency.lo > 0 || !seconds ? std::string(", its band") : std::string()) + "): skipped");
}

// The selections of every label shown, in the files' order.
struct Measured {
  std::vector<Selection> selections;
  std::vector<std::string> texts, tiers;
};
Measured SelectionsOf(const std::vector<LabelFile>& files, const Analysis& analysis) {
  Measured out;
  for (const LabelFile& file : files)
    for (const Tier& tier : file.tiers)
      for (const Label& label : tier.labels) {
        if (!label.shown) continue;
        Selection s;
        s.t0 = label.t0, s.t1 = label.t1, s.band = label.band, s.f0 = label.f0, s.f1 = label.f1;
        // A selection table's row of a channel not analysed (another
        // than --channel, or one the file lacks) is not measured.
        if (label.channel != 0) s.panel = -1;
        for (int p = 0; p < analysis.Panels(); p++)
          if (label.channel != 0 && analysis.channels[static_cast<std::size_t>(p)] == label.channel) s.panel = p;
        out.selections.push_back(s);
        out.texts.push_back(label.text);
        out.tiers.push_back(tier.name);
      }
  return out;
}

// The measurements of the labels, as a table into the file --measure names
// (through a temporary file renamed into place), or onto standard output.
void WriteMeasurements(const Options& options, SpectrumSource& source, const Plan& plan,
                       const LargeTransform& transform, const std::vector<LabelFile>& files) {
  const Measured labels = SelectionsOf(files, plan.analysis);
  const std::vector<Measures> measures =
      Take(MeasureSelections(source, plan.analysis, plan.mapping, transform, labels.selections));
  std::string table = MeasureHeader();
  for (std::size_t i = 0; i < measures.size(); i++)
    table += MeasureRow(measures[i], labels.selections[i], labels.texts[i], labels.tiers[i]);
  const std::string name = ShownName(options.measure);
  if (options.measure == "-") {
    if (std::fwrite(table.data(), 1, table.size(), stdout) != table.size() || std::fflush(stdout) != 0)
      Die("cannot write the measurements to standard output: " + std::string(std::strerror(errno)));
    return;
  }
  // Every byte of the table into fd; the error, or 0.
  auto writeAll = [&](int fd) {
    std::size_t done = 0;
    while (done < table.size()) {
      const ssize_t wrote = write(fd, table.data() + done, table.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return wrote < 0 ? errno : EIO;
      done += static_cast<std::size_t>(wrote);
    }
    return 0;
  };
  // A device or a pipe is written as it is, never replaced by a file.
  struct stat info;
  if (stat(options.measure.c_str(), &info) == 0 && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
    const int fd = open(options.measure.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) Die(name + ": cannot write the measurements: " + std::strerror(errno));
    int error = writeAll(fd);
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) Die(name + ": cannot write the measurements: " + std::strerror(error));
    return;
  }
  std::string temporary = options.measure + ".XXXXXX";
  const int fd = mkstemp(&temporary[0]);
  if (fd < 0) Die(name + ": cannot write the measurements: " + std::strerror(errno));
  if (const int error = writeAll(fd); error != 0) {
    close(fd), unlink(temporary.c_str());
    Die(name + ": cannot write the measurements: " + std::strerror(error));
  }
  if (fchmod(fd, 0644) != 0) {}
  if (close(fd) != 0 || std::rename(temporary.c_str(), options.measure.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    Die(name + ": cannot write the measurements: " + std::strerror(error));
  }
}

// The key of the label tiers drawn, in the order of their colours: a
// TextGrid's tiers by their names, a label track or a selection table by
// its file's; a tier with no label in the part is not drawn, nor named.
std::vector<std::string> LabelKey(const std::vector<LabelFile>& files, const PlotMapping& mapping) {
  std::vector<std::string> key;
  for (const LabelFile& f : files)
    for (const Tier& t : f.tiers) {
      const bool drawn = std::any_of(t.labels.begin(), t.labels.end(), [&](const Label& l) { return LabelInside(l, mapping); });
      key.push_back(!drawn ? std::string() : f.format == LabelFormat::kTextGrid && !t.name.empty() ? t.name : f.name);
    }
  while (!key.empty() && key.back().empty()) key.pop_back();
  return key;
}

// Where the picture's parts go; a page lays itself out.
Layout Arrange(const Plan& plan, const std::vector<LabelFile>& labels) {
  if (plan.labels.format == ImageFormat::kHtml || plan.labels.bare) return Layout{};
  return Take(ArrangePicture(plan.mapping, plan.labels, LabelKey(labels, plan.mapping)));
}

// The numbers rather than a picture (arrays/).
// Mel bands narrower than a bin's spacing hold no bin: written as zeros,
// said once.
void WarnOfEmptyMelBands(const Plan& plan) {
  const ArrayPlan& ap = plan.arrays;
  if (ap.mels <= 0) return;
  const std::size_t bins = ap.melWeights.size() / static_cast<std::size_t>(ap.mels);
  int empty = 0;
  for (std::size_t k = 0; k < static_cast<std::size_t>(ap.mels); k++) {
    const auto row = ap.melWeights.begin() + static_cast<std::ptrdiff_t>(k * bins);
    if (std::all_of(row, row + static_cast<std::ptrdiff_t>(bins), [](double w) { return w == 0; })) empty++;
  }
  if (empty > 0)
    Warn(std::to_string(empty) + " of the " + std::to_string(ap.mels) + " mel bands hold no bin at N = " +
         std::to_string(plan.analysis.points) + " (narrower than a bin's " +
         std::to_string(static_cast<int>(std::lround(plan.mapping.binWidth))) +
         " Hz): they are written as zeros; fewer --mels or more --points fill them");
}

void WriteNumbers(const Options& options, SpectrumSource& source, SourceFacts facts, Plan plan) {
  if (!DestinationSeekable())
    Die("cannot write " + ShownName(options.image) + ": numbers are written to a file, not to a pipe or device");
  WarnOfEmptyMelBands(plan);
  const LargeTransform transform = Take(PrepareTransform(plan.analysis));
  const bool streamed = plan.analysis.Streamed();
  // A stream's plan, completed here once its length is known (the writer
  // asks for it before the members that follow the blocks).
  const Completion complete = [&](long frames) { return Complete(plan, options, facts, frames); };
  AnalysisReport report = Take(WriteArrays(source, plan, complete, options, facts, transform));
  if (streamed) plan = Take(complete(report.frames));
  if (report.madeUpEnd)
    Warn(ShownName(options.input) + ": libsndfile went on giving samples after the input ended: written up to " +
         Duration(static_cast<double>(report.frames) / facts.rate));
  if (streamed && facts.announced > report.frames && report.frames > 0)
    WarnOfEarlyEnd(options, facts, report.frames, facts.announced);
  if (!streamed && facts.announced >= 0) WarnOfEarlyEnd(options, facts, facts.frames, facts.announced);
  if (report.endedAt >= 0) {
    WarnOfEarlyEnd(options, facts, report.endedAt, facts.frames);
    facts.frames = report.endedAt;
    plan = Take(MakePlan(options, facts));
    report = Take(WriteArrays(source, plan, complete, options, facts, transform));
  }
  WarnOfCutPart(options, facts, plan);
  WarnOfNonFinite(options, facts, report);
  Check(CommitDestination());
}

// --top auto: the loudest level the grid holds, rounded up to 5 dB.
void SetAutoTop(Plan& plan, const PlotGrid& grid) {
  const double reference = ReferenceLevel(plan.analysis.FullScaleMagnitude(), grid.Largest());
  float loudest = 0;
  for (int p = 0; p < plan.mapping.panels; p++)
    for (int x = 0; x < plan.mapping.width; x++) {
      const float* column = grid.ColumnAt(p, x);
      for (int y = 0; y < plan.mapping.height; y++)
        if (std::isfinite(column[y])) loudest = std::max(loudest, column[y]);
    }
  plan.labels.top = AutoTop(Decibels(loudest, reference));
}

void DrawSpectrogram(const Options& options) {
  // The label files first: a refused one ends the run before anything is read.
  std::vector<LabelFile> labels;
  for (const std::string& path : options.labels) labels.push_back(Take(ReadLabelFile(path)));
  const std::unique_ptr<SpectrumSource> source = Take(options.recordFile ? OpenRecords(options) : OpenAudio(options));
  SourceFacts facts = source->Facts();
  Plan plan = Take(MakePlan(options, facts));
  // The files' bytes are for the page only (written back there as read).
  if (plan.labels.format != ImageFormat::kHtml || options.imageless)
    for (LabelFile& f : labels) std::string().swap(f.original);
  if (!options.measure.empty() && plan.analysis.Streamed())
    Die(ShownName(options.input) + ": --measure reads the input again: it needs a file, not a pipe");
  if (options.imageless) {
    WarnOfCutPart(options, facts, plan);
    WarnOfLabelsOutside(labels, plan);
    const LargeTransform transform = Take(PrepareTransform(plan.analysis));
    WriteMeasurements(options, *source, plan, transform, labels);
    return;
  }
  if (IsArrayFormat(options.format)) {
    Check(OpenDestination(options.image, options.input));
    WriteNumbers(options, *source, facts, plan);
    if (!options.measure.empty()) {
      WarnOfLabelsOutside(labels, plan);
      const LargeTransform transform = Take(PrepareTransform(plan.analysis));
      WriteMeasurements(options, *source, plan, transform, labels);
    }
    return;
  }
  Layout layout = Arrange(plan, labels);
  Check(OpenDestination(options.image, options.input));
  const LargeTransform transform = Take(PrepareTransform(plan.analysis));
  std::unique_ptr<PlotGrid> grid;
  AnalysisReport report;
  if (plan.analysis.Streamed()) {
    // A stream: its length is known once it has been read.
    GrowingGrid growing(plan.mapping);
    report = Take(AnalyseStream(*source, plan.analysis, transform, growing));
    if (report.madeUpEnd)
      Warn(ShownName(options.input) + ": libsndfile went on giving samples after the input ended: drawn up to " +
           Duration(static_cast<double>(report.frames) / facts.rate));
    if (facts.announced > report.frames && report.frames > 0)
      WarnOfEarlyEnd(options, facts, report.frames, facts.announced);
    plan = Take(Complete(plan, options, facts, report.frames));
    layout = Arrange(plan, labels);
    grid = Take(PlotGrid::Make(plan.mapping));
    growing.Into(*grid);
  } else {
    grid = Take(PlotGrid::Make(plan.mapping));
    report = Take(Analyse(*source, plan.analysis, transform, *grid));
    if (facts.announced >= 0) WarnOfEarlyEnd(options, facts, facts.frames, facts.announced);
    if (report.endedAt >= 0) {
      // The file holds less than its header says (found by reading it):
      // drawn over what it holds.
      WarnOfEarlyEnd(options, facts, report.endedAt, facts.frames);
      facts.frames = report.endedAt;
      grid.reset();
      plan = Take(MakePlan(options, facts));
      layout = Arrange(plan, labels);
      grid = Take(PlotGrid::Make(plan.mapping));
      report = Take(Analyse(*source, plan.analysis, transform, *grid));
    }
  }
  WarnOfCutPart(options, facts, plan);
  WarnOfNonFinite(options, facts, report);
  if (options.topAuto) {
    SetAutoTop(plan, *grid);
    layout = Arrange(plan, labels);
  }
  WarnOfLabelsOutside(labels, plan);
  if (plan.labels.format == ImageFormat::kHtml) {
    // The part's sound, read again from the input, for the page to play.
    Sound sound;
    if (plan.labels.sound) sound = Take(EncodeSound(options.input, plan.analysis));
    Check(WritePage(plan, *grid, plan.labels.sound ? &sound : nullptr, &labels));
  }
  else Check(DrawPicture(plan, layout, *grid, &labels));
  Check(CommitDestination());
  if (!options.measure.empty()) {
    grid.reset();
    WriteMeasurements(options, *source, plan, transform, labels);
  }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef M_MMAP_THRESHOLD
  // Blocks of a MiB or more (grids, buffers) straight from the kernel and
  // back to it when freed: glibc's own threshold rises to the size of the
  // last such block freed, after which each thread's heap keeps the blocks
  // it frees, and the peak memory grows with the threads.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  try {
    const CommandLine line = Take(ParseCommandLine(argc, argv));
    if (!line.answer.empty()) {
      std::fputs(line.answer.c_str(), stdout);
      return 0;
    }
    DrawSpectrogram(line.options);
  } catch (const std::bad_alloc&) {
    Die("out of memory");
  }
  return 0;
}
