#include "page/html_view.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "levels/colormaps.h"
#include "output/destination.h"
#include "picture/drawing.h"
#include "core/failure.h"
#include "plan/plan.h"
#include "analysis/plot_grid.h"
#include "picture/png_writer.h"

// The page's own files (view/), embedded by the build.
extern const char kViewHtml[];
extern const char kViewScript[];
extern const char kViewStyle[];

namespace {

const double kFloorDb = -256;
const double kCodesPerDb = 16;
// Tiles are at most this many pixels either way (within every browser's
// limits), and this many columns wide, so that several are compressed at
// once.
const int kTile = 8192;
const int kTileColumns = 256;

std::string Base64(const unsigned char* bytes, std::size_t count) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((count + 2) / 3 * 4);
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

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// One tile of a panel's level codes as an RGB PNG: red the high byte,
// green the low one.
std::string TilePng(const PlotGrid& data, int panel, double reference, int x0, int y0, int w, int h,
                    std::string& failure) {
  std::string png;
  PngShape shape;
  shape.width = w;
  shape.height = h;
  // zlib's fastest level on unfiltered rows, tiles of 256 columns
  // compressed side by side: a page of ten minutes of noise is 4.6 MB, made
  // in 1.2 times the time of the PNG picture on 15 cores (512 columns at
  // level 3 with libpng's choice of filter per row: 4.4 MB, 1.5 times; 128
  // columns are made no faster and take longer to paint).
  shape.level = 1;
  shape.filter = PngShape::Filter::kNone;
  const std::string error = WritePng(
      shape,
      [&](int y, unsigned char* row) {
        for (int x = 0; x < w; x++) {
          const int code = LevelCode(data.At(panel, x0 + x, y0 + y), reference);
          unsigned char* px = row + 3 * static_cast<std::size_t>(x);
          px[0] = static_cast<unsigned char>(code >> 8);
          px[1] = static_cast<unsigned char>(code & 255);
          px[2] = 0;
        }
      },
      [&png, &failure](const unsigned char* bytes, std::size_t count) {
        try {
          png.append(reinterpret_cast<const char*>(bytes), count);
          return true;
        } catch (...) {
          failure = "out of memory";  // said once libpng is done
          return false;
        }
      },
      1);  // the tiles are made side by side
  if (!error.empty() && failure.empty()) failure = error == "out of memory" ? error : "cannot make the page: " + error;
  return png;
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
    out += JsonString(ColormapName(m)) + ":" + JsonString(Base64(bytes, sizeof bytes));
  }
  return out + "}";
}

std::string PageData(const Plan& p, const PlotGrid& data) {
  const double reference = ReferenceLevel(p, data);
  const bool seconds = p.timeUnit == TimeUnit::kSeconds;
  const double rate = seconds ? p.binWidth * p.points : 0;
  std::string json = "{";
  auto field = [&json](const char* name, const std::string& value) {
    if (json.size() > 1) json += ",";
    json += std::string("\"") + name + "\":" + value;
  };
  field("title", JsonString(p.title));
  field("file", JsonString(p.file));
  field("rate", Number(rate));
  field("points", std::to_string(p.points));
  field("hop", std::to_string(p.hop));
  field("window", JsonString(p.windowName));
  field("levelUnit", JsonString(p.levelUnit));
  field("top", Number(p.top));
  field("range", Number(p.range));
  field("colormap", JsonString(ColormapName(p.colormap)));
  field("colormaps", Colormaps());
  field("width", std::to_string(p.viewWidth));
  field("height", std::to_string(p.viewHeight));
  field("time", "{\"start\":" + Number(p.viewTime.lo) + ",\"end\":" + Number(p.viewTime.hi) +
                    ",\"unit\":" + JsonString(seconds ? "s" : "record") + "}");
  field("frequency", "{\"start\":" + Number(p.view.lo) + ",\"end\":" + Number(p.view.hi) +
                         ",\"log\":" + (p.view.log ? "true" : "false") +
                         ",\"unit\":" + JsonString(p.frequencyUnit == FrequencyUnit::kHz ? "Hz" : "bin") + "}");
  field("data", "{\"columns\":" + std::to_string(p.width) + ",\"rows\":" + std::to_string(p.height) + ",\"t0\":" +
                    Number(p.time.lo) + ",\"t1\":" + Number(p.time.hi) + ",\"binWidth\":" + Number(p.binWidth) +
                    ",\"floorDb\":" + Number(kFloorDb) + ",\"codesPerDb\":" + Number(kCodesPerDb) + "}");
  // Every tile of every panel, compressed and encoded on as many threads as
  // there are cores (the one thread when no other can be started).
  struct Tile {
    int panel, x, y, w, h;
    std::string text, failure;
  };
  std::vector<Tile> tiles;
  for (int panel = 0; panel < p.Panels(); panel++)
    for (int y = 0; y < p.height; y += kTile)
      for (int x = 0; x < p.width; x += kTileColumns)
        tiles.push_back({panel, x, y, std::min(kTileColumns, p.width - x), std::min(kTile, p.height - y), "", ""});
  // Each thread says what went wrong in the tile it was making.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < tiles.size();) {
      Tile& t = tiles[i];
      try {
        const std::string png = TilePng(data, t.panel, reference, t.x, t.y, t.w, t.h, t.failure);
        t.text = Base64(reinterpret_cast<const unsigned char*>(png.data()), png.size());
      } catch (const std::bad_alloc&) {
        t.failure = "out of memory";
      } catch (const std::exception& e) {
        t.failure = e.what();
      }
    }
  };
  std::vector<std::thread> workers;
  const std::size_t cores = static_cast<std::size_t>(UsableCores());
  for (std::size_t t = 1; t < std::min(cores, tiles.size()); t++) {
    try {
      workers.emplace_back(work);
    } catch (const std::exception&) {
      break;
    }
  }
  work();
  for (std::thread& w : workers) w.join();
  for (const Tile& t : tiles)
    if (!t.failure.empty()) Die(t.failure);

  std::string channels = "[";
  for (int panel = 0; panel < p.Panels(); panel++) {
    if (panel > 0) channels += ",";
    channels += "{\"name\":" + JsonString(p.panelNames[static_cast<std::size_t>(panel)]) + ",\"tiles\":[";
    bool firstTile = true;
    for (const Tile& t : tiles) {
      if (t.panel != panel) continue;
      if (!firstTile) channels += ",";
      firstTile = false;
      channels += "{\"x\":" + std::to_string(t.x) + ",\"y\":" + std::to_string(t.y) +
                  ",\"png\":\"data:image/png;base64," + t.text + "\"}";
    }
    channels += "]}";
  }
  field("channels", channels + "]");
  return json + "}";
}

std::string HtmlText(const std::string& text) {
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

// The template with each {{NAME}} in it replaced by its value, in one pass,
// so that nothing a value holds is taken for a name.
std::string Fill(const std::string& page, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t open; (open = page.find("{{", at)) != std::string::npos;) {
    const std::size_t close = page.find("}}", open);
    if (close == std::string::npos) break;
    const std::string name = page.substr(open + 2, close - open - 2);
    const auto value = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
    if (value == values.end()) {
      out.append(page, at, close + 2 - at);
    } else {
      out.append(page, at, open - at);
      out += value->second;
    }
    at = close + 2;
  }
  return out.append(page, at, std::string::npos);
}

}  // namespace

int LevelCode(double magnitude, double reference) {
  const double db = Decibels(magnitude, reference);
  if (db == -HUGE_VAL) return 0;
  const double code = std::round((db - kFloorDb) * kCodesPerDb);
  return static_cast<int>(std::min(65535.0, std::max(1.0, code)));
}

std::string JsonString(const std::string& text) {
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

void WritePage(const Plan& p, const PlotGrid& data) {
  const std::string page = Fill(kViewHtml, {{"TITLE", HtmlText(p.title.empty() ? p.file : p.title)},
                                            {"STYLE", kViewStyle},
                                            {"SCRIPT", kViewScript},
                                            {"DATA", PageData(p, data)}});
  WriteDestination(reinterpret_cast<const unsigned char*>(page.data()), page.size());
}
