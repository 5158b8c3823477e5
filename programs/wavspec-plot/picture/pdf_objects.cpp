#include "picture/pdf_objects.h"

#include <cstdlib>

namespace {

// Lines looked at are short ("123 0 obj", "0 45"); object numbers past this
// are not cairo's for one picture, and are not followed.
const std::size_t kLongestLine = 24;
const long kMostObjects = 1L << 20;

// The number that starts `text` at `at`, its digits alone; -1 where none,
// or one too large.
long Number(const std::string& text, std::size_t& at) {
  long value = 0;
  const std::size_t start = at;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; at++) {
    value = value * 10 + (text[at] - '0');
    if (value > kMostObjects) return -1;
  }
  return at == start ? -1 : value;
}

}  // namespace

void PdfObjects::Take(const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; i++) {
    const char c = static_cast<char>(bytes[i]);
    if (c == '\n' || c == '\r') {
      EndLine();
      continue;
    }
    if (longLine_) continue;
    if (line_.size() == kLongestLine) {
      longLine_ = true;
      line_.clear();
      continue;
    }
    line_ += c;
  }
}

void PdfObjects::EndLine() {
  if (line_.empty() && !longLine_) return;  // the \n of a \r\n, or an empty line
  const bool wasXref = afterXref_;
  afterXref_ = false;
  if (longLine_) {
    longLine_ = false;
    line_.clear();
    return;
  }
  std::size_t at = 0;
  const long first = Number(line_, at);
  if (line_ == "xref") {
    afterXref_ = true;
  } else if (wasXref && first == 0 && at < line_.size() && line_[at] == ' ') {
    // "0 N": the table's one section, objects 0 to N-1.
    at++;
    const long n = Number(line_, at);
    if (n >= 0 && at == line_.size()) listed_ = n;
  } else if (first >= 0 && line_.compare(at, std::string::npos, " 0 obj") == 0) {
    const std::size_t k = static_cast<std::size_t>(first);
    if (written_.size() <= k) written_.resize(k + 1, false);
    written_[k] = true;
  }
  line_.clear();
}

bool PdfObjects::Complete() const {
  if (listed_ < 0) return false;
  for (long k = 1; k < listed_; k++)
    if (static_cast<std::size_t>(k) >= written_.size() || !written_[static_cast<std::size_t>(k)]) return false;
  return true;
}
