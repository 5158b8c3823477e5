/*
 * Builds the page's "labels" JSON by plain string appending, walking files, then their tiers, then
 * each tier's labels, in the order the vectors hold them. Commas go before every element but the
 * first, so an empty vector at any level gives []. Texts pass through JsonString, while numbers
 * and flags are written bare.
 */
#include "page/label_data.h"

#include <cstdio>

#include "page/page_text.h"

namespace {

// Seventeen significant digits let a double read back as the same value, so 0.1 is written as
// 0.10000000000000001. The longest finite result, such as -1.7976931348623157e+308, takes 24
// characters and fits the buffer with its terminator.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string Strings(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); i++) out += (i > 0 ? "," : "") + JsonString(list[i]);
  return out + "]";
}

const char* EncodingName(TextEncoding e) {
  switch (e) {
    case TextEncoding::kUtf8Bom: return "utf-8-bom";
    case TextEncoding::kUtf16Le: return "utf-16le";
    case TextEncoding::kUtf16Be: return "utf-16be";
    // Plain UTF-8 and any value not listed above end up here.
    default: return "utf-8";
  }
}

}  // namespace

std::string LabelsJson(const std::vector<LabelFile>& files) {
  std::string out = "[";
  for (std::size_t fi = 0; fi < files.size(); fi++) {
    const LabelFile& f = files[fi];
    if (fi > 0) out += ",";
    // "original" is null only when both the bytes and the path are empty; an empty file that has a
    // path gives "" instead. Base64 text holds no quote or backslash, so it is quoted directly.
    out += "{\"name\":" + JsonString(f.name) + ",\"format\":" + JsonString(LabelFormatName(f.format)) +
           ",\"newline\":" + JsonString(f.newline) + ",\"columns\":" + Strings(f.columns) +
           ",\"beginColumn\":" + std::to_string(f.beginColumn) + ",\"endColumn\":" + std::to_string(f.endColumn) +
           ",\"lowColumn\":" + std::to_string(f.lowColumn) + ",\"highColumn\":" + std::to_string(f.highColumn) +
           ",\"textColumn\":" + std::to_string(f.textColumn) + ",\"xmin\":" + JsonString(f.xminText) +
           ",\"xmax\":" + JsonString(f.xmaxText) + ",\"shortFormat\":" + (f.shortFormat ? "true" : "false") +
           ",\"encoding\":" + JsonString(EncodingName(f.encoding)) + ",\"original\":" +
           (f.original.empty() && f.path.empty()
                ? std::string("null")
                : "\"" + Base64(reinterpret_cast<const unsigned char*>(f.original.data()), f.original.size()) + "\"") +
           ",\"tiers\":[";
    for (std::size_t ti = 0; ti < f.tiers.size(); ti++) {
      const Tier& t = f.tiers[ti];
      if (ti > 0) out += ",";
      out += "{\"name\":" + JsonString(t.name) + ",\"points\":" + (t.points ? "true" : "false") +
             ",\"xmin\":" + JsonString(t.xminText) + ",\"xmax\":" + JsonString(t.xmaxText) + ",\"labels\":[";
      for (std::size_t li = 0; li < t.labels.size(); li++) {
        const Label& l = t.labels[li];
        if (li > 0) out += ",";
        // Without a band f0 and f1 are null, whatever numbers the label holds, but f0Text and
        // f1Text are still written.
        out += "{\"t0\":" + Number(l.t0) + ",\"t1\":" + Number(l.t1) +
               ",\"f0\":" + (l.band ? Number(l.f0) : "null") + ",\"f1\":" + (l.band ? Number(l.f1) : "null") +
               ",\"text\":" + JsonString(l.text) + ",\"t0Text\":" + JsonString(l.t0Text) +
               ",\"t1Text\":" + JsonString(l.t1Text) + ",\"f0Text\":" + JsonString(l.f0Text) +
               ",\"f1Text\":" + JsonString(l.f1Text) + ",\"cells\":" + Strings(l.cells) +
               ",\"channel\":" + std::to_string(l.channel) + ",\"shown\":" + (l.shown ? "true" : "false") + "}";
      }
      out += "]}";
    }
    out += "]}";
  }
  return out + "]";
}
