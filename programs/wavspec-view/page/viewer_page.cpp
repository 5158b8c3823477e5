#include "page/viewer_page.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "levels/colormaps.h"
#include "levels/levels.h"
#include "record_format.h"

// Embedded by the build: the page's template and style from wavspec-plot,
// the script joined with remote.js, and the list page.
extern const char kViewHtml[];
extern const char kViewerScript[];
extern const char kViewStyle[];
extern const char kListHtml[];

#define WAVSPEC_VIEW_POLICY                                                                         \
  "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; " \
  "media-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'"
const char kPolicy[] = WAVSPEC_VIEW_POLICY "; frame-ancestors 'none'";

namespace {

std::string Base64(const unsigned char* bytes, std::size_t count) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < count; i += 3) {
    const unsigned second = i + 1 < count ? bytes[i + 1] : 0u;
    const unsigned third = i + 2 < count ? bytes[i + 2] : 0u;
    const unsigned v = static_cast<unsigned>(bytes[i]) << 16 | second << 8 | third;
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < count ? kDigits[v >> 6 & 63] : '=';
    out += i + 2 < count ? kDigits[v & 63] : '=';
  }
  return out;
}

std::string Colormaps() {
  std::string out = "{";
  for (Colormap m : AllColormaps()) {
    const Palette& palette = PaletteOf(m);
    unsigned char bytes[768];
    for (std::size_t i = 0; i < 256; i++) {
      bytes[3 * i] = palette[i].r;
      bytes[3 * i + 1] = palette[i].g;
      bytes[3 * i + 2] = palette[i].b;
    }
    if (out.size() > 1) out += ",";
    out += Json(ColormapName(m)) + ":" + Json(Base64(bytes, sizeof bytes));
  }
  return out + "}";
}

std::string ChannelName(int channel, int count) {
  static const char* const kStereo[] = {"Left", "Right"};
  if (count == 2) return kStereo[channel - 1];
  return "Channel " + std::to_string(channel);
}

std::string Html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The template with each {{NAME}} replaced, in one pass.
std::string Fill(const std::string& page, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t open; (open = page.find("{{", at)) != std::string::npos;) {
    const std::size_t close = page.find("}}", open);
    if (close == std::string::npos) break;
    const std::string name = page.substr(open + 2, close - open - 2);
    bool found = false;
    for (const auto& v : values)
      if (v.first == name) {
        out.append(page, at, open - at);
        out += v.second;
        found = true;
        break;
      }
    if (!found) out.append(page, at, close + 2 - at);
    at = close + 2;
  }
  return out.append(page, at, std::string::npos);
}

// The template's own policy (for a page that holds all it shows) made this
// server's: sound and data from here too.
std::string ServedTemplate() {
  std::string page = kViewHtml;
  const std::string from = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  const std::size_t at = page.find(from);
  if (at != std::string::npos) {
    const std::size_t end = page.find('"', at + from.size());
    // (frame-ancestors is the header's alone: a <meta> policy may not hold it.)
    page.replace(at + from.size(), end - at - from.size(), WAVSPEC_VIEW_POLICY);
  }
  return page;
}

std::string WindowName(const WindowChoice& w) {
  switch (w.shape) {
    case WindowShape::kHann: return "hann";
    case WindowShape::kHamming: return "hamming";
    case WindowShape::kRectangular: return "rectangular";
    case WindowShape::kKaiser: return "kaiser:" + JsonNumber(w.beta);
    case WindowShape::kFlatTop: return "flattop";
    default: return "blackman";
  }
}

}  // namespace

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string JsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string ViewerPage(const FoundFile& file, const FileFacts& facts, const AnalysisChoice& choice, double t0,
                       double t1, bool log, const std::string& previous, const std::string& next) {
  const SourceFacts& s = facts.source;
  const double duration = static_cast<double>(s.frames) / s.rate;
  const int bins = RecordValues(choice.points);
  const double bw = s.rate / choice.points;
  std::string json = "{";
  auto field = [&json](const char* name, const std::string& value) {
    if (json.size() > 1) json += ",";
    json += std::string("\"") + name + "\":" + value;
  };
  field("title", Json(""));
  field("file", Json(file.name));
  field("rate", JsonNumber(s.rate));
  field("points", std::to_string(choice.points));
  field("hop", std::to_string(std::max(1, choice.points / 4)));
  field("window", Json(WindowTitle(choice.window)));
  field("noiseBandwidth", JsonNumber(NoiseBandwidthOf(choice)));
  field("levelUnit", Json("dBFS"));
  field("top", "0");
  field("range", "120");
  field("colormap", Json("magma"));
  field("colormaps", Colormaps());
  field("width", "1200");
  field("height", "480");
  field("time", "{\"start\":0,\"end\":" + JsonNumber(duration) + ",\"unit\":\"s\"}");
  field("frequency", "{\"start\":" + JsonNumber(log ? bw : 0) + ",\"end\":" + JsonNumber(bins * bw) +
                         ",\"log\":" + (log ? "true" : "false") + ",\"unit\":\"Hz\"}");
  field("spectra", "1");  // until the first view, none merged
  field("merge", Json(choice.merge == Merge::kMean ? "mean" : "max"));
  field("sound", "{\"type\":\"audio/wav\",\"start\":0}");
  field("noSound", Json(""));
  field("data", "{\"columns\":1,\"rows\":" + std::to_string(bins) + ",\"t0\":0,\"t1\":" + JsonNumber(duration) +
                    ",\"binWidth\":" + JsonNumber(bw) + ",\"floorDb\":" + JsonNumber(kFloorDb) +
                    ",\"codesPerDb\":" + JsonNumber(kCodesPerDb) + "}");
  // The narrowest view: 32 samples.
  field("leastSpan", JsonNumber(32 / s.rate));
  std::string channels = "[";
  for (int c = 1; c <= s.channels; c++)
    channels += (c > 1 ? ",{\"name\":" : "{\"name\":") + Json(ChannelName(c, s.channels)) + ",\"tiles\":[]}";
  field("channels", channels + "]");
  field("server", "{\"file\":" + Json(file.id) + ",\"frames\":" + std::to_string(s.frames) +
                      ",\"channels\":" + std::to_string(s.channels) + ",\"size\":" + std::to_string(file.size) +
                      ",\"format\":" + Json(facts.format) + ",\"points\":" + std::to_string(choice.points) +
                      ",\"window\":" + Json(WindowName(choice.window)) + ",\"merge\":" +
                      Json(choice.merge == Merge::kMean ? "mean" : "max") + ",\"t0\":" + JsonNumber(t0) +
                      ",\"t1\":" + JsonNumber(t1) + ",\"previous\":" + previous + ",\"next\":" + next + "}");
  json += "}";
  // The sound's source is set by the data source, a window of the file at a time.
  return Fill(ServedTemplate(), {{"TITLE", Html(file.name)},
                                 {"STYLE", kViewStyle},
                                 {"SCRIPT", kViewerScript},
                                 {"DATA", json},
                                 {"AUDIO", "<audio id=\"sound\" preload=\"metadata\"></audio>"}});
}

std::string ListPage() { return kListHtml; }
