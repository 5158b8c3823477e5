#include "picture/pdf_objects.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Lines looked at are short ("123 0 obj", "0 45"); object numbers past this
// are not cairo's for one picture, and are not followed.
const std::size_t kLongestLine = 24;
const long kMostObjects = 1L << 20;
// The document's end kept for its trailer: "startxref", an offset, "%%EOF".
const std::size_t kTail = 64;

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
  const std::size_t keep = std::min(count, kTail);
  end_.append(reinterpret_cast<const char*>(bytes) + count - keep, keep);
  if (end_.size() > kTail) end_.erase(0, end_.size() - kTail);
  for (std::size_t i = 0; i < count; i++, position_++) {
    const char c = static_cast<char>(bytes[i]);
    if (c == '\n' || c == '\r') {
      EndLine();
      lineStart_ = position_ + 1;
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
    starts_.push_back(lineStart_);
  }
  line_.clear();
}

bool PdfObjects::Complete() const {
  if (listed_ < 0) {
    // A cross-reference stream: "startxref", its offset, "%%EOF" at the end.
    std::size_t at = end_.rfind("startxref");
    if (at == std::string::npos) return false;
    at += 9;
    while (at < end_.size() && (end_[at] == '\r' || end_[at] == '\n')) at++;
    const std::size_t digits = at;
    unsigned long long offset = 0;
    for (; at < end_.size() && end_[at] >= '0' && end_[at] <= '9' && at - digits < 19; at++)
      offset = offset * 10 + static_cast<unsigned long long>(end_[at] - '0');
    if (at == digits) return false;
    while (at < end_.size() && (end_[at] == '\r' || end_[at] == '\n')) at++;
    if (end_.compare(at, 5, "%%EOF") != 0) return false;
    return std::binary_search(starts_.begin(), starts_.end(), offset);
  }
  for (long k = 1; k < listed_; k++)
    if (static_cast<std::size_t>(k) >= written_.size() || !written_[static_cast<std::size_t>(k)]) return false;
  return true;
}
