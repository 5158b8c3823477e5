// Label files read for the picture, the page and the measurements: Audacity
// label tracks, Raven selection tables and Praat TextGrids, each read from
// its format's published description into one model (files, tiers, labels),
// with what the page needs to write each file back as it was: the numbers
// as they were written, every column of a selection table, the tiers' own
// spans, the TextGrid's text format and encoding.
//
// A file that is not one of them, or not well formed, is refused with one
// line that names the file, the line and what is wrong.
#ifndef WAVSPEC_PLOT_LABELS_H
#define WAVSPEC_PLOT_LABELS_H

#include <string>
#include <vector>

#include "core/failure.h"

enum class LabelFormat { kAudacity, kRaven, kTextGrid };

struct Label {
  double t0 = 0, t1 = 0;  // seconds; t0 == t1 for a point
  bool band = false;      // f0 and f1 given (a box), else a span over every frequency
  double f0 = 0, f1 = 0;  // Hz
  std::string text;       // valid UTF-8
  // The numbers as the file wrote them, written back as they were while
  // the label is not moved.
  std::string t0Text, t1Text, f0Text, f1Text;
  // A selection table's row: every column, verbatim.
  std::vector<std::string> cells;
  int line = 0;        // where it starts in the file, 1-based
  int channel = 0;     // a selection table's Channel (1-based), else 0
  bool shown = true;   // drawn and measured (a selection table's row of a waveform view is not)
};

struct Tier {
  std::string name;
  bool points = false;  // a TextGrid's point tier (TextTier)
  // A TextGrid tier's span, as written and as read.
  std::string xminText, xmaxText;
  double xmin = 0, xmax = 0;
  std::vector<Label> labels;  // in the file's order
};

enum class TextEncoding { kUtf8, kUtf8Bom, kUtf16Le, kUtf16Be };

struct LabelFile {
  std::string path;  // as given
  std::string name;  // the path without its folder, valid UTF-8
  LabelFormat format = LabelFormat::kAudacity;
  std::vector<Tier> tiers;  // one for a label track or a selection table
  std::string newline = "\n";  // "\r\n" when the file's first line ended so
  // A selection table: its header's columns and where the known ones are
  // (-1: absent).
  std::vector<std::string> columns;
  int beginColumn = -1, endColumn = -1, lowColumn = -1, highColumn = -1, textColumn = -1, channelColumn = -1;
  // Its encoding (a label track or a table: UTF-8, with or without a byte
  // order mark); a TextGrid's span as written and its text format.
  TextEncoding encoding = TextEncoding::kUtf8;
  std::string xminText, xmaxText;
  bool shortFormat = false;
  // The file's bytes as read (ReadLabelFile's; empty from ParseLabels): a
  // file not edited on the page is written back as these.
  std::string original;
};

// Label files larger than this, or holding more labels, are refused.
const long kMaxLabelFileBytes = 64L << 20;
const long kMaxLabels = 1000000;
const long kMaxTableCells = 4000000;  // a selection table's, the header's included

// Reads a label file of any of the three formats, told apart by what it
// holds: a TextGrid's "File type = "ooTextFile"" first line, a selection
// table's header with "Begin Time (s)", else a label track.
Result<LabelFile> ReadLabelFile(const std::string& path);

// The same from the file's bytes (for tests and the fuzz target); `name`
// is what messages call the file.
Result<LabelFile> ParseLabels(const std::string& bytes, const std::string& name);

// Each format's own reader, from its bytes.
Result<LabelFile> ParseAudacity(const std::string& bytes, const std::string& name);
Result<LabelFile> ParseRaven(const std::string& bytes, const std::string& name);
Result<LabelFile> ParseTextGrid(const std::string& bytes, const std::string& name);

const char* LabelFormatName(LabelFormat format);  // "audacity", "raven", "textgrid"

#endif
