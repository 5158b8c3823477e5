// The Python module's native part, wavspec._wavspec: the picture program's
// command line, plan, sources and analysis, called as the program calls
// them, with the magnitudes gathered at full resolution into a numpy
// array instead of a plot. The package's __init__.py gives the public
// functions their signatures, defaults and manuals; what is checked here
// is checked by the program's own code, so refusals are its sentences.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/full_resolution.h"
#include "core/threads.h"
#include "input/array_source.h"
#include "input/sources.h"
#include "options/options.h"
#include "plan/axes.h"
#include "plan/plan.h"
#include "record_format.h"
#include "scales/frequency_scales.h"
#include "window.h"

namespace py = pybind11;

namespace {

// The exceptions of the failures: options and arrays refused, files that
// cannot be read, memory that cannot be had.
// A message as Python text: a file's name in it may be any bytes, which
// stand as U+FFFD where they are not UTF-8.
[[noreturn]] void RaiseAs(PyObject* type, const std::string& message) {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text != nullptr) {
    PyErr_SetObject(type, text);
    Py_DECREF(text);
  }
  throw py::error_already_set();
}

[[noreturn]] void Raise(const Failure& failure) {
  switch (failure.kind) {
    case Failure::Kind::kOutOfMemory: RaiseAs(PyExc_MemoryError, failure.message);
    case Failure::Kind::kInput:
    case Failure::Kind::kSeek:
    case Failure::Kind::kOutput: RaiseAs(PyExc_OSError, failure.message);
    default: RaiseAs(PyExc_ValueError, failure.message);
  }
}

template <typename T>
T Take(Result<T> result) {
  if (result.failed()) Raise(result.failure());
  return result.take();
}

[[noreturn]] void Refuse(const std::string& message) { Raise(Failure::Refused(message)); }

// The options as the program's command line would give them: the parser's
// own checks and sentences.
struct Asked {
  std::string points = "1024";
  std::optional<std::string> hop, start, end;
  std::string window = "blackman";
  std::optional<std::string> channel;  // one channel, as --channel takes it
};

Options ParseOptions(const Asked& asked, const std::string& input, bool records = false) {
  std::vector<std::string> args = {"wavspec-plot"};
  auto add = [&](const char* option, const std::optional<std::string>& value) {
    if (value) args.insert(args.end(), {option, *value});
  };
  if (!records) {
    add("--points", asked.points);
    add("--window", asked.window);
    add("--hop", asked.hop);
    add("--channel", asked.channel);
  }
  add("--start", asked.start);
  add("--end", asked.end);
  // The plot's size does not matter here; one pixel keeps the plan's
  // checks of pictures out of the way.
  args.insert(args.end(), {"--width", "1", "--height", "1", "--"});
  // "-" is standard input to the program; here it is a file of that name.
  args.push_back(input == "-" ? "./-" : input);
  if (records) args.push_back(asked.points);
  args.push_back("spectrogram.png");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  // getopt_long keeps its state in globals: one parse at a time, which the
  // GIL (held here) makes so.
  CommandLine line = Take(ParseCommandLine(static_cast<int>(argv.size()), argv.data()));
  if (!records && !asked.hop) line.options.hop = std::max(1, line.options.points / 4);
  return line.options;
}

// Where the magnitudes go: panel p's block b at out[(p blocks + b) bins],
// times scale (the reciprocal of the source's unit, a power of two: exact).
struct Gather {
  double* out;
  long blocks;
  int bins;
  double scale;
};

void Put(void* context, int panel, long block, const double* magnitudes) {
  const Gather& g = *static_cast<const Gather*>(context);
  double* to = g.out + (static_cast<std::size_t>(panel) * static_cast<std::size_t>(g.blocks) +
                        static_cast<std::size_t>(block)) * static_cast<std::size_t>(g.bins);
  if (g.scale == 1) std::memcpy(to, magnitudes, static_cast<std::size_t>(g.bins) * sizeof(double));
  else
    for (int k = 0; k < g.bins; k++) to[k] = magnitudes[k] * g.scale;
}

// The physical memory, in bytes (0 when unknown).
double PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<double>(pages) * static_cast<double>(size) : 0;
}

// An array of panels × blocks × bins doubles, refused before it is asked
// for where it could not fit in this machine's memory.
py::array_t<double> MagnitudeArray(const std::string& input, long panels, long blocks, long bins) {
  const double bytes = 8.0 * static_cast<double>(panels) * static_cast<double>(blocks) * static_cast<double>(bins);
  const double memory = PhysicalMemory();
  if (memory > 0 && bytes > memory) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "%s: the magnitudes (%ld × %ld × %ld values) would take %.3g GB, more than this machine's "
                  "%.3g GB: pick a part (start=, end=), a channel, or a larger hop",
                  ShownName(input).c_str(), panels, blocks, bins, bytes / 1e9, memory / 1e9);
    RaiseAs(PyExc_MemoryError, text);
  }
  return py::array_t<double>({panels, blocks, bins});
}

// What a run found that the program would warn of, in its words.
std::vector<std::string> Warnings(const std::string& input, const Options& options, const Plan& plan,
                                  const SourceFacts& facts, const AnalysisReport& report) {
  std::vector<std::string> warnings;
  const double rate = facts.rate;
  if (plan.analysis.cutAtEnd)
    warnings.push_back(ShownName(input) + ": end= " + Duration(options.end) + " reaches past the end of the input (" +
                       Duration(static_cast<double>(plan.analysis.partEnd) / rate) + "): computed up to its end");
  if (report.nonFinite > 0)
    warnings.push_back(ShownName(input) + ": " + std::to_string(report.nonFinite) +
                       (report.nonFinite == 1 ? " value" : " values") + " NaN or infinite, the first at " +
                       Duration(static_cast<double>(report.firstNonFinite) / rate) +
                       ": the blocks that hold them have infinite magnitudes");
  return warnings;
}

// The first sample of a float array that is NaN or infinite, and how many
// there are (frame, channel; -1 for none).
struct NonFinite {
  long count = 0, frame = -1;
  int channel = -1;
};

template <typename T>
NonFinite FindNonFinite(const SampleArray& a) {
  NonFinite found;
  for (long f = 0; f < a.frames; f++)
    for (int c = 0; c < a.channels; c++) {
      T v;
      std::memcpy(&v, a.data + f * a.frameStride + c * a.channelStride, sizeof v);
      if (std::isfinite(v)) continue;
      if (found.count++ == 0) found.frame = f, found.channel = c;
    }
  return found;
}

// The samples of a numpy array: 1-D mono, or 2-D channels × samples, of a
// type the sources read as a file's (array_source.h).
SampleArray SamplesOf(const py::array& array) {
  SampleArray a;
  const py::dtype type = array.dtype();
  const char kind = type.kind();
  const py::ssize_t size = type.itemsize();
  if (kind == 'i' && size == 1) a.type = SampleArray::Type::kInt8;
  else if (kind == 'u' && size == 1) a.type = SampleArray::Type::kUInt8;
  else if (kind == 'i' && size == 2) a.type = SampleArray::Type::kInt16;
  else if (kind == 'i' && size == 4) a.type = SampleArray::Type::kInt32;
  else if (kind == 'f' && size == 4) a.type = SampleArray::Type::kFloat32;
  else if (kind == 'f' && size == 8) a.type = SampleArray::Type::kFloat64;
  else
    Refuse("array: samples must be int8, uint8, int16, int32, float32 or float64, not " +
           py::str(static_cast<const py::handle&>(type)).cast<std::string>());
  const char order = type.attr("byteorder").cast<std::string>()[0];
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const char foreign = '>';
#else
  const char foreign = '<';
#endif
  if (order == foreign) Refuse("array: samples in the other byte order: convert them with .astype(array.dtype.newbyteorder('='))");
  if (array.ndim() != 1 && array.ndim() != 2)
    Refuse("array: an array of samples has 1 dimension (mono) or 2 (channels × samples), not " +
           std::to_string(array.ndim()));
  a.data = static_cast<const unsigned char*>(array.data());
  if (array.ndim() == 1) {
    a.channels = 1;
    a.frames = static_cast<long>(array.shape(0));
    a.frameStride = array.strides(0);
  } else {
    if (array.shape(0) > 1024)
      Refuse("array: " + std::to_string(array.shape(0)) +
             " rows: a 2-D array is channels × samples, up to 1024 channels (for samples × channels, pass array.T)");
    if (array.shape(0) == 0) Refuse("array: no channels (a 2-D array is channels × samples)");
    a.channels = static_cast<int>(array.shape(0));
    a.frames = static_cast<long>(array.shape(1));
    a.channelStride = array.strides(0);
    a.frameStride = array.strides(1);
  }
  return a;
}

// The result's arrays and facts, for the package's Spectrogram.
py::dict Described(const py::array_t<double>& magnitudes, const Analysis& analysis, const SourceFacts& facts,
                   const Options& options) {
  py::dict out;
  out["magnitudes"] = magnitudes;
  out["rate"] = facts.rate;
  out["points"] = analysis.points;
  out["hop"] = analysis.hop;
  out["first_block"] = analysis.firstBlock;
  out["part"] = py::make_tuple(analysis.partStart, analysis.partEnd);
  out["channels"] = analysis.channels;
  out["gain"] = analysis.gain;
  out["window_title"] = WindowTitle(options.window);
  return out;
}

// One analysis of a source whose plan is made: the magnitudes, at full
// resolution, on `threads` threads.
py::dict Run(SpectrumSource& source, const std::string& input, const Options& options, const SourceFacts& facts,
             const Plan& plan, const std::vector<int>& channels, long threads) {
  Analysis analysis = plan.analysis;
  if (!channels.empty()) analysis.channels = channels;
  const LargeTransform transform = Take(PrepareTransform(analysis));
  const int bins = RecordValues(analysis.points);
  py::array_t<double> magnitudes = MagnitudeArray(input, analysis.Panels(), analysis.blocks, bins);
  Gather gather{magnitudes.mutable_data(), analysis.blocks, bins, 1 / analysis.unit};
  Result<AnalysisReport> report = Failure::None();
  {
    py::gil_scoped_release free;
    report = AnalyseBlocks(source, analysis, transform, threads, Put, &gather);
  }
  if (report.failed()) Raise(report.failure());
  py::dict out = Described(magnitudes, analysis, facts, options);
  out["warnings"] = Warnings(input, options, plan, facts, report.value());
  out["ended_at"] = report.value().endedAt;
  return out;
}

// Where the blocks of a stream go as they come: each panel's, in order,
// appended to its own list.
struct Growing {
  int bins;
  std::vector<std::vector<double>> panels;
};

void Append(void* context, int panel, long, const double* magnitudes) {
  Growing& g = *static_cast<Growing*>(context);
  std::vector<double>& to = g.panels[static_cast<std::size_t>(panel)];
  to.insert(to.end(), magnitudes, magnitudes + g.bins);
}

// A stream of unknown length (a pipe): read to its end in one pass, its
// blocks gathered as they come, then planned on its length as the program
// does (Complete) and handed over as one array.
py::dict AnalyseStreamed(SpectrumSource& source, const std::string& input, const Options& options,
                         const SourceFacts& facts, const std::vector<int>& channels) {
  const Plan streamed = Take(MakePlan(options, facts));
  Analysis analysis = streamed.analysis;
  if (!channels.empty()) analysis.channels = channels;
  const LargeTransform transform = Take(PrepareTransform(analysis));
  Growing growing{RecordValues(analysis.points), {}};
  growing.panels.resize(static_cast<std::size_t>(analysis.Panels()));
  Result<AnalysisReport> report = Failure::None();
  {
    py::gil_scoped_release free;
    report = AnalyseStreamBlocks(source, analysis, transform, Append, &growing);
  }
  if (report.failed()) Raise(report.failure());
  Plan plan = Take(Complete(streamed, options, facts, report.value().frames));
  if (!channels.empty()) plan.analysis.channels = channels;
  const long blocks = plan.analysis.blocks, bins = growing.bins;
  py::array_t<double> magnitudes = MagnitudeArray(input, analysis.Panels(), blocks, bins);
  double* out = magnitudes.mutable_data();
  const double scale = 1 / analysis.unit;
  for (std::size_t p = 0; p < growing.panels.size(); p++) {
    std::vector<double>& values = growing.panels[p];
    values.resize(static_cast<std::size_t>(blocks * bins), 0.0);
    for (std::size_t i = 0; i < values.size(); i++) *out++ = values[i] * scale;
    std::vector<double>().swap(values);
  }
  SourceFacts known = facts;
  known.frames = report.value().frames;
  py::dict result = Described(magnitudes, plan.analysis, facts, options);
  result["warnings"] = Warnings(input, options, plan, known, report.value());
  result["ended_at"] = -1;
  return result;
}

// The channels asked for: each checked as --channel would be, against the
// source's channels as the plan checks one.
std::vector<int> CheckChannels(const std::vector<std::string>& channels, const Asked& asked, const std::string& input,
                               const SourceFacts& facts) {
  std::vector<int> picked;
  for (const std::string& c : channels) {
    Asked one = asked;
    one.channel = c;
    const Options options = ParseOptions(one, input);
    Take(MakePlan(options, facts));
    picked.push_back(options.channel);
  }
  return picked;
}

Asked AskedOf(const std::string& points, const std::optional<std::string>& hop, const std::string& window,
              const std::optional<std::string>& start, const std::optional<std::string>& end) {
  Asked asked;
  asked.points = points;
  asked.hop = hop;
  asked.window = window;
  asked.start = start;
  asked.end = end;
  return asked;
}

long ThreadsOf(std::optional<long> threads) {
  if (threads && *threads < 1)
    Refuse("threads= takes a whole number of threads from 1 up, not '" + std::to_string(*threads) + "'");
  return threads ? *threads : 0;
}

py::dict AnalyseFile(const std::string& path, const std::string& points, const std::optional<std::string>& hop,
                     const std::string& window, const std::optional<std::string>& start,
                     const std::optional<std::string>& end, const std::vector<std::string>& channels,
                     std::optional<long> threads) {
  const Asked asked = AskedOf(points, hop, window, start, end);
  const long threadCount = ThreadsOf(threads);
  const Options options = ParseOptions(asked, path);
  // Opening may wait (a FIFO waits for its writer, perhaps a Python thread):
  // without the GIL.
  Result<std::unique_ptr<SpectrumSource>> opened = Failure::None();
  {
    py::gil_scoped_release free;
    opened = OpenAudio(options);
  }
  const std::unique_ptr<SpectrumSource> source = Take(std::move(opened));
  SourceFacts facts = source->Facts();
  const std::vector<int> picked = CheckChannels(channels, asked, path, facts);
  if (facts.frames < 0) return AnalyseStreamed(*source, path, options, facts, picked);
  Plan plan = Take(MakePlan(options, facts));
  py::dict out = Run(*source, path, options, facts, plan, picked, threadCount);
  std::vector<std::string> before;
  if (facts.announced >= 0) {
    before.push_back(ShownName(path) + ": ends after " + Duration(static_cast<double>(facts.frames) / facts.rate) +
                     ", not at the " + Duration(static_cast<double>(facts.announced) / facts.rate) +
                     " its header gives: computed over what it holds");
  }
  const long endedAt = out["ended_at"].cast<long>();
  if (endedAt >= 0) {
    // The file holds less than its header says (found by reading it):
    // planned and computed again over what it holds.
    before.push_back(ShownName(path) + ": ends after " + Duration(static_cast<double>(endedAt) / facts.rate) +
                     ", not at the " + Duration(static_cast<double>(facts.frames) / facts.rate) +
                     " its header gives: computed over what it holds");
    facts.frames = endedAt;
    plan = Take(MakePlan(options, facts));
    out = Run(*source, path, options, facts, plan, picked, threadCount);
  }
  py::list warnings;
  for (const std::string& w : before) warnings.append(w);
  for (py::handle w : out["warnings"]) warnings.append(w);
  out["warnings"] = warnings;
  return out;
}

py::dict AnalyseArray(const py::array& array, double rate, const std::string& points,
                      const std::optional<std::string>& hop, const std::string& window,
                      const std::optional<std::string>& start, const std::optional<std::string>& end,
                      const std::vector<std::string>& channels, std::optional<long> threads) {
  const std::string input = "array";
  const Asked asked = AskedOf(points, hop, window, start, end);
  const long threadCount = ThreadsOf(threads);
  if (!(rate > 0) || !(rate <= 1e9)) {
    char text[100];
    std::snprintf(text, sizeof text, "%.17g", rate);
    Refuse("rate= takes a sample rate in Hz above 0 and up to 1e9, not '" + std::string(text) + "'");
  }
  const Options options = ParseOptions(asked, input);
  const SampleArray samples = SamplesOf(array);
  if (samples.type == SampleArray::Type::kFloat32 || samples.type == SampleArray::Type::kFloat64) {
    NonFinite found;
    {
      py::gil_scoped_release free;
      found = samples.type == SampleArray::Type::kFloat32 ? FindNonFinite<float>(samples)
                                                          : FindNonFinite<double>(samples);
    }
    if (found.count > 0)
      Refuse("array: " + std::to_string(found.count) + (found.count == 1 ? " sample" : " samples") +
             " NaN or infinite, the first at sample " + std::to_string(found.frame) + " of channel " +
             std::to_string(found.channel + 1));
  }
  const std::unique_ptr<SpectrumSource> source = OpenArray(samples, rate);
  const SourceFacts& facts = source->Facts();
  const std::vector<int> picked = CheckChannels(channels, asked, input, facts);
  const Plan plan = Take(MakePlan(options, facts));
  return Run(*source, input, options, facts, plan, picked, threadCount);
}

py::array_t<double> ReadRecords(const std::string& path, const std::string& points) {
  Asked asked;
  asked.points = points;
  const Options options = ParseOptions(asked, path, true);
  Result<std::unique_ptr<SpectrumSource>> opened = Failure::None();
  {
    py::gil_scoped_release free;
    opened = OpenRecords(options);
  }
  const std::unique_ptr<SpectrumSource> source = Take(std::move(opened));
  const Plan plan = Take(MakePlan(options, source->Facts()));
  const Analysis& analysis = plan.analysis;
  const LargeTransform transform = Take(PrepareTransform(analysis));
  const int bins = RecordValues(analysis.points);
  py::array_t<double> records = MagnitudeArray(path, 1, analysis.blocks, bins);
  Gather gather{records.mutable_data(), analysis.blocks, bins, 1};
  Result<AnalysisReport> report = Failure::None();
  {
    py::gil_scoped_release free;
    report = AnalyseBlocks(*source, analysis, transform, 1, Put, &gather);
  }
  if (report.failed()) Raise(report.failure());
  return records.reshape({analysis.blocks, static_cast<long>(bins)});
}

// Mel bands of full-scale magnitudes (channels x blocks x bins), as the
// program writes them with --mels: the weights of MelWeights, each band
// the root of the weighted powers. Returns (bands, weights, centres).
py::tuple MelBands(const py::array_t<double, py::array::c_style>& magnitudes, double rate, int points, int bands,
                   double fmin, double fmax, const std::string& formula, bool slaneyNorm) {
  if (magnitudes.ndim() != 3) RaiseAs(PyExc_ValueError, "mel: the magnitudes are channels x blocks x bins");
  if (bands < 1 || bands > 1024) RaiseAs(PyExc_ValueError, "mels= takes 1 to 1024 bands");
  if (!(rate > 0) || !std::isfinite(rate)) RaiseAs(PyExc_ValueError, "mel: the rate must be above 0 Hz");
  if (!(fmin >= 0) || !(fmax > fmin) || fmax > rate / 2)
    RaiseAs(PyExc_ValueError, "fmin= and fmax= must rise, from 0 Hz up to half the sample rate");
  MelFormula f;
  if (formula == "slaney") f = MelFormula::kSlaney;
  else if (formula == "htk") f = MelFormula::kHtk;
  else RaiseAs(PyExc_ValueError, "mel_formula= takes slaney or htk, not " + formula);
  const long channels = static_cast<long>(magnitudes.shape(0)), blocks = static_cast<long>(magnitudes.shape(1));
  const int bins = static_cast<int>(magnitudes.shape(2));
  const std::vector<double> weights = MelWeights(rate, points, bins, bands, fmin, fmax, f, slaneyNorm);
  const std::vector<double> edges = MelEdges(bands, fmin, fmax, f);
  py::array_t<double> out({channels, blocks, static_cast<long>(bands)});
  const double* in = magnitudes.data();
  double* to = out.mutable_data();
  {
    py::gil_scoped_release free;
    for (long r = 0; r < channels * blocks; r++)
      ApplyMelWeights(weights, bins, bands, in + r * bins, to + r * bands);
  }
  py::array_t<double> w({static_cast<long>(bands), static_cast<long>(bins)});
  std::memcpy(w.mutable_data(), weights.data(), weights.size() * sizeof(double));
  py::array_t<double> centres(static_cast<long>(bands));
  std::memcpy(centres.mutable_data(), edges.data() + 1, static_cast<std::size_t>(bands) * sizeof(double));
  return py::make_tuple(out, w, centres);
}

}  // namespace

PYBIND11_MODULE(_wavspec, m) {
  m.doc() = "wavspec's native analysis; use the functions of the wavspec package.";
  m.def("analyse_file", &AnalyseFile, py::arg("path"), py::arg("points"), py::arg("hop"), py::arg("window"),
        py::arg("start"), py::arg("end"), py::arg("channels"), py::arg("threads"));
  m.def("analyse_array", &AnalyseArray, py::arg("array"), py::arg("rate"), py::arg("points"), py::arg("hop"),
        py::arg("window"), py::arg("start"), py::arg("end"), py::arg("channels"), py::arg("threads"));
  m.def("read_records", &ReadRecords, py::arg("path"), py::arg("points"));
  m.def("usable_cores", &UsableCores);
  m.def("window_names", &WindowNames);
  m.def("mel_bands", &MelBands, py::arg("magnitudes"), py::arg("rate"), py::arg("points"), py::arg("bands"),
        py::arg("fmin"), py::arg("fmax"), py::arg("formula"), py::arg("slaney_norm"));
}
