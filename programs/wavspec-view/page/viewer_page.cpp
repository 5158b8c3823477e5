/*
 * Builds the viewer's HTML by filling the shared template with a style, a script and one JSON
 * object that describes the file and its analysis. No spectrum is computed here: the channels
 * carry empty tile lists, and the JSON's server object holds the file's id, the analysis and the
 * first view to ask for. The security policy is written once and used twice, in kPolicy and in the
 * template's own meta tag. Nothing is kept between calls.
 */
#include "page/viewer_page.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "levels/colormaps.h"
#include "levels/levels.h"
#include "plan/plan.h"
#include "record_format.h"

// Embedded by the build: the page's template and style from wavspec-plot,
// the script joined with remote.js, and the list page.
extern const char kViewHtml[];
extern const char kViewerScript[];
extern const char kViewStyle[];
extern const char kListHtml[];

// A macro, so that the compiler can join it to the literal that follows it in kPolicy. It must
// hold no double quotes, because ServedTemplate puts it inside a double-quoted attribute. Inline
// script and style are allowed because ViewerPage fills both into the page itself.
#define WAVSPEC_VIEW_POLICY                                                                         \
  "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; " \
  "media-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'"
const char kPolicy[] = WAVSPEC_VIEW_POLICY "; frame-ancestors 'none'";

namespace {

// The template's own policy (for a page that holds all it shows) made this
// server's: sound and data from here too.
std::string ServedTemplate() {
  std::string page = kViewHtml;
  // This must match the template's tag to the letter; if it is not found, the page keeps the
  // policy it came with.
  const std::string from = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  const std::size_t at = page.find(from);
  if (at != std::string::npos) {
    const std::size_t end = page.find('"', at + from.size());
    // (frame-ancestors is the header's alone: a <meta> policy may not hold it.)
    page.replace(at + from.size(), end - at - from.size(), WAVSPEC_VIEW_POLICY);
  }
  return page;
}

}  // namespace

std::string ViewerPage(const FoundFile& file, const FileFacts& facts, const AnalysisChoice& choice, double t0,
                       double t1, bool log, const std::string& previous, const std::string& next) {
  const SourceFacts& s = facts.source;
  const double duration = static_cast<double>(s.frames) / s.rate;
  const int bins = RecordValues(choice.points);
  const double bw = s.rate / choice.points;
  std::string json = "{";
  // The value is pasted as it is, so it must be JSON already: texts go through JsonString first. A
  // size above 1 means a field already follows the opening brace, so a comma is due.
  auto field = [&json](const char* name, const std::string& value) {
    if (json.size() > 1) json += ",";
    json += std::string("\"") + name + "\":" + value;
  };
  field("title", JsonString(""));
  field("file", JsonString(file.name));
  field("rate", JsonNumber(s.rate));
  field("points", std::to_string(choice.points));
  // A quarter of N, 256 samples for 1024 points; the lower bound keeps the hop from becoming 0 for
  // fewer than 4 points.
  field("hop", std::to_string(std::max(1, choice.points / 4)));
  field("window", JsonString(WindowTitle(choice.window)));
  field("noiseBandwidth", JsonNumber(NoiseBandwidthOf(choice)));
  field("levelUnit", JsonString("dBFS"));
  field("top", "0");
  field("range", "120");
  field("colormap", JsonString("magma"));
  field("colormaps", ColormapsJson());
  field("width", "1200");
  field("height", "480");
  field("time", "{\"start\":0,\"end\":" + JsonNumber(duration) + ",\"unit\":\"s\"}");
  // A log axis cannot start at 0 Hz, so it starts one bin width up.
  field("frequency", "{\"start\":" + JsonNumber(log ? bw : 0) + ",\"end\":" + JsonNumber(bins * bw) +
                         ",\"log\":" + (log ? "true" : "false") + ",\"unit\":\"Hz\"}");
  field("spectra", "1");  // until the first view, none merged
  field("merge", JsonString(choice.merge == Merge::kMean ? "mean" : "max"));
  field("sound", "{\"type\":\"audio/wav\",\"start\":0}");
  field("noSound", JsonString(""));
  // One column spans the whole file at first. The floor and the codes per dB are sent along so
  // that the page decodes levels with the same constants as the server.
  field("data", "{\"columns\":1,\"rows\":" + std::to_string(bins) + ",\"t0\":0,\"t1\":" + JsonNumber(duration) +
                    ",\"binWidth\":" + JsonNumber(bw) + ",\"floorDb\":" + JsonNumber(kFloorDb) +
                    ",\"codesPerDb\":" + JsonNumber(kCodesPerDb) + "}");
  // The narrowest view: 32 samples.
  field("leastSpan", JsonNumber(32 / s.rate));
  std::string channels = "[";
  for (int c = 1; c <= s.channels; c++)
    channels += (c > 1 ? ",{\"name\":" : "{\"name\":") + JsonString(ChannelName(c, s.channels)) + ",\"tiles\":[]}";
  field("channels", channels + "]");
  // The starting view t0, t1 goes here unchanged, while the time field above covers the whole
  // file. previous and next are pasted raw, so they must be valid JSON, such as null or a quoted
  // id.
  field("server", "{\"file\":" + JsonString(file.id) + ",\"frames\":" + std::to_string(s.frames) +
                      ",\"channels\":" + std::to_string(s.channels) + ",\"size\":" + std::to_string(file.size) +
                      ",\"format\":" + JsonString(facts.format) + ",\"points\":" + std::to_string(choice.points) +
                      ",\"window\":" + JsonString(WindowText(choice.window)) + ",\"merge\":" +
                      JsonString(choice.merge == Merge::kMean ? "mean" : "max") + ",\"t0\":" + JsonNumber(t0) +
                      ",\"t1\":" + JsonNumber(t1) + ",\"previous\":" + previous + ",\"next\":" + next + "}");
  json += "}";
  // The sound's source is set by the data source, a window of the file at a time.
  return FillTemplate(ServedTemplate(), {{"TITLE", HtmlText(file.name)},
                                 {"STYLE", kViewStyle},
                                 {"SCRIPT", kViewerScript},
                                 {"DATA", json},
                                 {"AUDIO", "<audio id=\"sound\" preload=\"metadata\"></audio>"}});
}

std::string ListPage() { return kListHtml; }
