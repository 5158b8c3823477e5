#include "labels/labels.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/names.h"

namespace {

// A refusal naming the file and the line.
Failure Bad(const std::string& name, int line, const std::string& what) {
  return Failure::Refused(name + ": line " + std::to_string(line) + ": " + what);
}

std::string Quoted(const std::string& text) {
  std::string shown = text.size() > 40 ? text.substr(0, 40) + "..." : text;
  return "'" + Printable(shown) + "'";
}

// A number as the three formats write them: an optional sign, digits with
// an optional fraction, an optional exponent; nothing else around it.
bool ReadNumber(const std::string& text, double& value) {
  const char* p = text.c_str();
  if (*p == '+' || *p == '-') p++;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') p++;
  bool some = p > digits;
  if (*p == '.') {
    const char* fraction = ++p;
    while (*p >= '0' && *p <= '9') p++;
    some = some || p > fraction;
  }
  if (!some) return false;
  if (*p == 'e' || *p == 'E') {
    p++;
    if (*p == '+' || *p == '-') p++;
    const char* exponent = p;
    while (*p >= '0' && *p <= '9') p++;
    if (p == exponent) return false;
  }
  if (*p != '\0' || static_cast<std::size_t>(p - text.c_str()) != text.size()) return false;
  value = std::strtod(text.c_str(), nullptr);
  return std::isfinite(value);
}

std::string Seconds(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%g s", v);
  return text;
}
std::string Hertz(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%g Hz", v);
  return text;
}

// Whether the bytes are valid UTF-8 (no overlong forms, no surrogates).
bool ValidUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int more = 0;
    unsigned long code = 0;
    if (c < 0x80) {
      i++;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) more = 1, code = c & 0x1Fu;
    else if (c >= 0xE0 && c <= 0xEF) more = 2, code = c & 0x0Fu;
    else if (c >= 0xF0 && c <= 0xF4) more = 3, code = c & 0x07u;
    else return false;
    if (i + static_cast<std::size_t>(more) >= s.size()) return false;
    for (int k = 1; k <= more; k++) {
      const unsigned char d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      code = code << 6 | (d & 0x3Fu);
    }
    if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += static_cast<std::size_t>(more) + 1;
  }
  return true;
}

Failure CheckUtf8(const std::string& s, const std::string& name) {
  if (ValidUtf8(s)) return Failure::None();
  // Find the first bad line for the message.
  std::size_t start = 0;
  int line = 1;
  while (start <= s.size()) {
    std::size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    if (!ValidUtf8(s.substr(start, end - start))) break;
    start = end + 1, line++;
  }
  return Bad(name, line, "the text is not UTF-8");
}

// The file's lines, without their line ends ("\n" or "\r\n"), one at a
// time: a file of many empty lines costs no memory for them.
class LineCursor {
 public:
  LineCursor(const std::string& s, std::string& newline) : s_(s), newline_(newline) {}
  // The next line and its number (from 1); false at the end.
  bool Next(std::string& line, int& number) {
    if (start_ >= s_.size()) return false;
    std::size_t end = s_.find('\n', start_);
    const bool last = end == std::string::npos;
    if (last) end = s_.size();
    line.assign(s_, start_, end - start_);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      if (number_ == 0 && !last) newline_ = "\r\n";
    }
    number = ++number_;
    start_ = end + 1;
    return true;
  }

 private:
  const std::string& s_;
  std::string& newline_;
  std::size_t start_ = 0;
  int number_ = 0;
};

// The fields of a line apart by `by`, at most `most` of them: the last
// holds the rest of the line, separators included.
std::vector<std::string> Split(const std::string& line, char by, std::size_t most) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = fields.size() + 1 < most ? line.find(by, start) : std::string::npos;
    fields.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return fields;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A valid UTF-8 version of a file's name, for tiers named after it.
std::string NameText(const std::string& name) {
  if (ValidUtf8(name)) return name;
  std::string out;
  for (char c : name) out += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
  return out;
}

Failure CheckSpan(const std::string& name, int line, const Label& l) {
  if (l.t0 < 0) return Bad(name, line, "the start " + Seconds(l.t0) + " is before 0");
  if (l.t1 < l.t0) return Bad(name, line, "the end " + Seconds(l.t1) + " is before the start " + Seconds(l.t0));
  if (l.band && l.f0 < 0) return Bad(name, line, "the low frequency " + Hertz(l.f0) + " is below 0");
  if (l.band && l.f1 < l.f0)
    return Bad(name, line,
               "the high frequency " + Hertz(l.f1) + " is below the low frequency " + Hertz(l.f0));
  return Failure::None();
}

Failure TooMany(const std::string& name, int line) {
  return Bad(name, line, "more than " + std::to_string(kMaxLabels) + " labels");
}

}  // namespace

const char* LabelFormatName(LabelFormat format) {
  switch (format) {
    case LabelFormat::kRaven: return "raven";
    case LabelFormat::kTextGrid: return "textgrid";
    default: return "audacity";
  }
}

// An Audacity label track: a label a line, its start, end and text apart by
// tabs (times in seconds); a label with a frequency range is followed by a
// line of a backslash, the low and the high frequency (Hz), apart by tabs.
Result<LabelFile> ParseAudacity(const std::string& bytes, const std::string& name) {
  LabelFile file;
  file.format = LabelFormat::kAudacity;
  if (Failure f = CheckUtf8(bytes, name); f.failed()) return f;
  LineCursor lines(bytes, file.newline);
  Tier tier;
  tier.name = NameText(BaseName(name));
  std::string line;
  int n = 0;
  while (lines.Next(line, n)) {
    if (line.empty()) continue;
    // The start, the end and the rest; a frequency line's fourth field
    // only says it has too many.
    std::vector<std::string> f = Split(line, '\t', 4);
    if (line[0] == '\\') {
      if (f[0] != "\\" || f.size() != 3)
        return Bad(name, n, "a frequency line is a backslash, the low and the high frequency apart by tabs");
      if (tier.labels.empty() || tier.labels.back().band || tier.labels.back().line != n - 1)
        return Bad(name, n, "a frequency line stands right after the label it belongs to");
      Label& l = tier.labels.back();
      if (!ReadNumber(f[1], l.f0)) return Bad(name, n, "the low frequency " + Quoted(f[1]) + " is not a number");
      if (!ReadNumber(f[2], l.f1)) return Bad(name, n, "the high frequency " + Quoted(f[2]) + " is not a number");
      l.band = true;
      l.f0Text = f[1], l.f1Text = f[2];
      if (Failure bad = CheckSpan(name, n, l); bad.failed()) return bad;
      continue;
    }
    if (f.size() < 2) return Bad(name, n, "expected the start, the end and the text apart by tabs");
    Label l;
    l.line = n;
    if (!ReadNumber(f[0], l.t0)) return Bad(name, n, "the start " + Quoted(f[0]) + " is not a number");
    if (!ReadNumber(f[1], l.t1)) return Bad(name, n, "the end " + Quoted(f[1]) + " is not a number");
    l.t0Text = f[0], l.t1Text = f[1];
    // The text is the rest of the line, tabs in it included.
    if (f.size() > 2) l.text = line.substr(f[0].size() + f[1].size() + 2);
    if (Failure bad = CheckSpan(name, n, l); bad.failed()) return bad;
    if (static_cast<long>(tier.labels.size()) >= kMaxLabels) return TooMany(name, n);
    tier.labels.push_back(std::move(l));
  }
  file.tiers.push_back(std::move(tier));
  return file;
}

// A Raven selection table: a header line of column names apart by tabs,
// then a selection a line. Begin Time (s) and End Time (s) are needed; Low
// Freq (Hz) and High Freq (Hz) make boxes; an Annotation column gives the
// text; rows of a waveform view (View "Waveform ...") repeat a spectrogram
// row's selection and are kept but not drawn where the table has
// spectrogram rows.
Result<LabelFile> ParseRaven(const std::string& bytes, const std::string& name) {
  LabelFile file;
  file.format = LabelFormat::kRaven;
  if (Failure f = CheckUtf8(bytes, name); f.failed()) return f;
  LineCursor lines(bytes, file.newline);
  std::string line;
  int n = 0;
  if (!lines.Next(line, n)) return Bad(name, 1, "a selection table begins with its header");
  // Each cell costs a string: a table of many empty ones would take many
  // times its size in memory.
  const auto fieldsOf = [](const std::string& text) {
    return static_cast<long>(std::count(text.begin(), text.end(), '\t')) + 1;
  };
  if (fieldsOf(line) > kMaxTableCells) return Bad(name, 1, "more than " + std::to_string(kMaxTableCells) + " cells");
  file.columns = Split(line, '\t', static_cast<std::size_t>(kMaxTableCells));
  int view = -1;
  for (std::size_t c = 0; c < file.columns.size(); c++) {
    const std::string& col = file.columns[c];
    const int ci = static_cast<int>(c);
    int* slot = col == "Begin Time (s)"   ? &file.beginColumn
                : col == "End Time (s)"   ? &file.endColumn
                : col == "Low Freq (Hz)"  ? &file.lowColumn
                : col == "High Freq (Hz)" ? &file.highColumn
                : col == "Annotation"     ? &file.textColumn
                : col == "Channel"        ? &file.channelColumn
                : col == "View"           ? &view
                                          : nullptr;
    if (slot == nullptr) continue;
    if (*slot >= 0) return Bad(name, 1, "the column " + Quoted(col) + " is there twice");
    *slot = ci;
  }
  if (file.beginColumn < 0 || file.endColumn < 0)
    return Bad(name, 1, "a selection table's header has the columns Begin Time (s) and End Time (s)");
  if ((file.lowColumn < 0) != (file.highColumn < 0))
    return Bad(name, 1, "a selection table's header has both Low Freq (Hz) and High Freq (Hz), or neither");
  Tier tier;
  tier.name = NameText(BaseName(name));
  bool spectrogramRows = false;
  long cellsLeft = kMaxTableCells - static_cast<long>(file.columns.size());
  if (cellsLeft < 0) return Bad(name, 1, "more than " + std::to_string(kMaxTableCells) + " cells");
  while (lines.Next(line, n)) {
    if (line.empty()) continue;
    if ((cellsLeft -= static_cast<long>(file.columns.size())) < 0)
      return Bad(name, n, "more than " + std::to_string(kMaxTableCells) + " cells");
    const long fields = fieldsOf(line);
    if (fields != static_cast<long>(file.columns.size()))
      return Bad(name, n,
                 "the row has " + std::to_string(fields) + " columns, the header " +
                     std::to_string(file.columns.size()));
    std::vector<std::string> cells = Split(line, '\t', file.columns.size());
    Label l;
    l.line = n;
    auto number = [&](int column, double& value, const char* what) -> Failure {
      const std::string& cell = cells[static_cast<std::size_t>(column)];
      if (!ReadNumber(cell, value)) return Bad(name, n, std::string(what) + " " + Quoted(cell) + " is not a number");
      return Failure::None();
    };
    if (Failure f = number(file.beginColumn, l.t0, "the begin time"); f.failed()) return f;
    if (Failure f = number(file.endColumn, l.t1, "the end time"); f.failed()) return f;
    l.t0Text = cells[static_cast<std::size_t>(file.beginColumn)];
    l.t1Text = cells[static_cast<std::size_t>(file.endColumn)];
    if (file.lowColumn >= 0) {
      if (Failure f = number(file.lowColumn, l.f0, "the low frequency"); f.failed()) return f;
      if (Failure f = number(file.highColumn, l.f1, "the high frequency"); f.failed()) return f;
      l.band = true;
      l.f0Text = cells[static_cast<std::size_t>(file.lowColumn)];
      l.f1Text = cells[static_cast<std::size_t>(file.highColumn)];
    }
    if (file.textColumn >= 0) l.text = cells[static_cast<std::size_t>(file.textColumn)];
    if (file.channelColumn >= 0) {
      double channel = 0;
      const std::string& cell = cells[static_cast<std::size_t>(file.channelColumn)];
      if (ReadNumber(cell, channel) && channel >= 1 && channel <= 1024 && channel == std::floor(channel))
        l.channel = static_cast<int>(channel);
    }
    if (view >= 0) {
      const std::string& v = cells[static_cast<std::size_t>(view)];
      l.shown = v.compare(0, 8, "Waveform") != 0;
      spectrogramRows = spectrogramRows || l.shown;
    }
    if (Failure bad = CheckSpan(name, n, l); bad.failed()) return bad;
    l.cells = std::move(cells);
    if (static_cast<long>(tier.labels.size()) >= kMaxLabels) return TooMany(name, n);
    tier.labels.push_back(std::move(l));
  }
  // A table of waveform rows only shows them.
  if (!spectrogramRows)
    for (Label& l : tier.labels) l.shown = true;
  file.tiers.push_back(std::move(tier));
  return file;
}

namespace {

// UTF-16 (either order, after its byte order mark) as UTF-8; false where a
// surrogate stands unpaired or a byte is left over.
bool FromUtf16(const std::string& bytes, bool big, std::string& out) {
  if (bytes.size() % 2 != 0) return false;
  auto unit = [&](std::size_t i) {
    const unsigned a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return big ? (a << 8 | b) : (b << 8 | a);
  };
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    unsigned long code = unit(i);
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return false;
      const unsigned long low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return false;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return true;
}

// A TextGrid's values in order: numbers, strings in double quotes (a quote
// inside written twice) and flags in angle brackets; the words, "=", and
// the indices in square brackets of the long format between them are
// skipped, as is everything after a "!" to the end of its line. So the
// long and the short format read alike.
struct Token {
  enum Kind { kNumber, kString, kFlag, kEnd } kind = kEnd;
  std::string text;  // the number as written, the string's text, the flag's word
  double number = 0;
  int line = 0;
};

class TextGridReader {
 public:
  TextGridReader(const std::string& text, const std::string& name) : s_(text), name_(name) {}

  Result<Token> Next() {
    word_ = false;
    for (;;) {
      if (at_ >= s_.size()) {
        Token t;
        t.line = line_;
        return t;
      }
      const char c = s_[at_];
      if (c == '\n') {
        line_++, at_++;
      } else if (c == '!') {
        while (at_ < s_.size() && s_[at_] != '\n') at_++;
      } else if (c == '[') {
        const std::size_t close = s_.find(']', at_);
        const std::size_t newline = s_.find('\n', at_);
        if (close == std::string::npos || close > newline) return Bad(name_, line_, "a '[' without its ']'");
        at_ = close + 1;
      } else if (c == '"') {
        Token t;
        t.kind = Token::kString;
        t.line = line_;
        at_++;
        for (;;) {
          if (at_ >= s_.size()) return Bad(name_, t.line, "a text in quotes that does not end");
          const char d = s_[at_++];
          if (d == '"') {
            if (at_ < s_.size() && s_[at_] == '"') {
              t.text += '"', at_++;
              continue;
            }
            break;
          }
          if (d == '\n') line_++;
          t.text += d;
        }
        return t;
      } else if (c == '<') {
        const std::size_t close = s_.find('>', at_);
        const std::size_t newline = s_.find('\n', at_);
        if (close == std::string::npos || close > newline) return Bad(name_, line_, "a '<' without its '>'");
        Token t;
        t.kind = Token::kFlag;
        t.line = line_;
        t.text = s_.substr(at_ + 1, close - at_ - 1);
        at_ = close + 1;
        return t;
      } else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
        std::size_t end = at_;
        while (end < s_.size() && std::strchr("0123456789+-.eE", s_[end]) != nullptr) end++;
        Token t;
        t.kind = Token::kNumber;
        t.line = line_;
        t.text = s_.substr(at_, end - at_);
        at_ = end;
        if (!ReadNumber(t.text, t.number)) return Bad(name_, t.line, Quoted(t.text) + " is not a number");
        return t;
      } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
        // A word of the long format ("xmin", "intervals", "size"), with any
        // digits in it.
        while (at_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[at_])) || s_[at_] == '_')) at_++;
        word_ = true;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '=' || c == ':' || c == '?') {
        at_++;
      } else {
        return Bad(name_, line_, "unexpected " + Quoted(std::string(1, c)));
      }
    }
  }

  // The next value, which must be of the kind given; `what` names it.
  Result<Token> Expect(Token::Kind kind, const char* what) {
    Result<Token> t = Next();
    if (t.failed()) return t;
    if (t.value().kind != kind) {
      const char* kinds[] = {"a number", "a text in quotes", "a flag", "the end of the file"};
      return Bad(name_, t.value().line,
                 std::string("expected ") + kinds[kind] + " (" + what + "), found " +
                     (t.value().kind == Token::kEnd ? std::string("the end of the file")
                                                    : Quoted(t.value().text)));
    }
    return t;
  }

  // A count of items: a whole number from 0 to `most`.
  Result<long> Count(const char* what, long most) {
    Result<Token> t = Expect(Token::kNumber, what);
    if (t.failed()) return t.failure();
    const double v = t.value().number;
    if (v < 0 || v != std::floor(v)) return Bad(name_, t.value().line, std::string(what) + " " + Quoted(t.value().text) + " is not a count");
    if (v > static_cast<double>(most)) return TooMany(name_, t.value().line);
    return static_cast<long>(v);
  }

  int line() const { return line_; }
  // Whether a word stood before the last value read (the long format's
  // names).
  bool named() const { return word_; }

 private:
  const std::string& s_;
  const std::string& name_;
  std::size_t at_ = 0;
  int line_ = 1;
  bool word_ = false;
};

}  // namespace

// A Praat TextGrid, in the long or the short text format (the same values
// in the same order, the long one with their names): "ooTextFile",
// "TextGrid", the grid's xmin and xmax, <exists>, the number of tiers, then
// each tier's class ("IntervalTier" or "TextTier"), name, xmin, xmax and
// number of items, each interval's xmin, xmax and text, each point's time
// and mark. UTF-8 (with or without its byte order mark) or UTF-16 after
// its byte order mark. An interval of empty text is a gap: kept, not drawn.
Result<LabelFile> ParseTextGrid(const std::string& bytes, const std::string& name) {
  LabelFile file;
  file.format = LabelFormat::kTextGrid;
  std::string text;
  const auto byte = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
  if (byte(0) == 0xFF && byte(1) == 0xFE) {
    file.encoding = TextEncoding::kUtf16Le;
    if (!FromUtf16(bytes, false, text)) return Bad(name, 1, "the text is not UTF-16");
  } else if (byte(0) == 0xFE && byte(1) == 0xFF) {
    file.encoding = TextEncoding::kUtf16Be;
    if (!FromUtf16(bytes, true, text)) return Bad(name, 1, "the text is not UTF-16");
  } else if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    file.encoding = TextEncoding::kUtf8Bom;
    text = bytes.substr(3);
  } else {
    text = bytes;
  }
  if (Failure f = CheckUtf8(text, name); f.failed()) return f;
  const std::size_t firstEnd = text.find('\n');
  if (firstEnd != std::string::npos && firstEnd > 0 && text[firstEnd - 1] == '\r') file.newline = "\r\n";
  TextGridReader r(text, name);
  Result<Token> t = r.Expect(Token::kString, "the file type");
  if (t.failed()) return t.failure();
  if (t.value().text != "ooTextFile") return Bad(name, t.value().line, "the file type is not \"ooTextFile\"");
  t = r.Expect(Token::kString, "the object class");
  if (t.failed()) return t.failure();
  if (t.value().text != "TextGrid") return Bad(name, t.value().line, "the object class is not \"TextGrid\"");
  // The short format has no "xmin = " before the grid's first number.
  Result<Token> xmin = r.Expect(Token::kNumber, "the grid's xmin");
  if (xmin.failed()) return xmin.failure();
  file.shortFormat = !r.named();
  Result<Token> xmax = r.Expect(Token::kNumber, "the grid's xmax");
  if (xmax.failed()) return xmax.failure();
  file.xminText = xmin.value().text, file.xmaxText = xmax.value().text;
  Result<Token> flag = r.Next();
  if (flag.failed()) return flag.failure();
  if (flag.value().kind == Token::kEnd) return file;  // no tiers
  if (flag.value().kind != Token::kFlag || (flag.value().text != "exists" && flag.value().text != "absent"))
    return Bad(name, flag.value().line, "expected <exists> or <absent> (the tiers)");
  if (flag.value().text == "absent") return file;
  Result<long> tiers = r.Count("the number of tiers", 100000);
  if (tiers.failed()) return tiers.failure();
  long labels = 0;
  for (long i = 0; i < tiers.value(); i++) {
    Tier tier;
    Result<Token> kind = r.Expect(Token::kString, "a tier's class");
    if (kind.failed()) return kind.failure();
    if (kind.value().text == "TextTier") tier.points = true;
    else if (kind.value().text != "IntervalTier")
      return Bad(name, kind.value().line, "a tier's class is \"IntervalTier\" or \"TextTier\", not " + Quoted(kind.value().text));
    Result<Token> tierName = r.Expect(Token::kString, "the tier's name");
    if (tierName.failed()) return tierName.failure();
    tier.name = tierName.value().text;
    Result<Token> t0 = r.Expect(Token::kNumber, "the tier's xmin");
    if (t0.failed()) return t0.failure();
    Result<Token> t1 = r.Expect(Token::kNumber, "the tier's xmax");
    if (t1.failed()) return t1.failure();
    tier.xminText = t0.value().text, tier.xmaxText = t1.value().text;
    tier.xmin = t0.value().number, tier.xmax = t1.value().number;
    if (tier.xmax < tier.xmin)
      return Bad(name, t1.value().line, "the tier's end " + Seconds(tier.xmax) + " is before its start " + Seconds(tier.xmin));
    Result<long> count = r.Count(tier.points ? "the number of points" : "the number of intervals", kMaxLabels - labels);
    if (count.failed()) return count.failure();
    labels += count.value();
    for (long k = 0; k < count.value(); k++) {
      Label l;
      Result<Token> a = r.Expect(Token::kNumber, tier.points ? "a point's time" : "an interval's xmin");
      if (a.failed()) return a.failure();
      l.line = a.value().line;
      l.t0 = a.value().number, l.t0Text = a.value().text;
      if (tier.points) {
        l.t1 = l.t0, l.t1Text = l.t0Text;
      } else {
        Result<Token> b = r.Expect(Token::kNumber, "an interval's xmax");
        if (b.failed()) return b.failure();
        l.t1 = b.value().number, l.t1Text = b.value().text;
      }
      Result<Token> mark = r.Expect(Token::kString, tier.points ? "a point's mark" : "an interval's text");
      if (mark.failed()) return mark.failure();
      l.text = mark.value().text;
      l.shown = tier.points || !l.text.empty();
      if (Failure bad = CheckSpan(name, l.line, l); bad.failed()) return bad;
      tier.labels.push_back(std::move(l));
    }
    file.tiers.push_back(std::move(tier));
  }
  Result<Token> end = r.Next();
  if (end.failed()) return end.failure();
  if (end.value().kind != Token::kEnd)
    return Bad(name, end.value().line, "more after the last tier: " + Quoted(end.value().text));
  return file;
}

Result<LabelFile> ParseLabels(const std::string& bytes, const std::string& name) {
  // A TextGrid's first line names its file type; in UTF-16 its first
  // character after the mark is a 'F' of two bytes.
  const std::size_t skip = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  const bool utf16 = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                           (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
  if (utf16 || bytes.compare(skip, 9, "File type") == 0) return ParseTextGrid(bytes, name);
  // A label track or a table that an editor saved with a byte order mark:
  // read without it, written back with it.
  const std::string text = bytes.substr(skip);
  const std::string first = text.substr(0, text.find('\n'));
  Result<LabelFile> file =
      first.find("Begin Time (s)") != std::string::npos ? ParseRaven(text, name) : ParseAudacity(text, name);
  if (!file.failed() && skip > 0) file.value().encoding = TextEncoding::kUtf8Bom;
  return file;
}

Result<LabelFile> ReadLabelFile(const std::string& path) {
  const std::string name = Printable(path);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Failure::Input(name + ": cannot open the label file: " + std::strerror(errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, f);
    bytes.append(buffer, got);
    if (static_cast<long>(bytes.size()) > kMaxLabelFileBytes) {
      std::fclose(f);
      return Failure::Refused(name + ": a label file of more than " + std::to_string(kMaxLabelFileBytes >> 20) +
                              " MiB");
    }
    if (got < sizeof buffer) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int error = errno;
  std::fclose(f);
  if (failed) return Failure::Input(name + ": cannot read the label file: " + std::strerror(error));
  Result<LabelFile> file = ParseLabels(bytes, name);
  if (file.failed()) return file;
  file.value().path = path;
  file.value().name = NameText(BaseName(path));
  file.value().original = std::move(bytes);
  return file;
}
