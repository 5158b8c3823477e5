// Prints, as JSON, the ticks that the picture's axes (plan/axes.cpp) give
// for a table of scales, so that tests/page/axes.test.mjs can hold the
// page's own ticks against them. Each case names the page's axis it stands
// for: "Hz" (divisor 1 or 1000 for kHz), "bin", "level", "log", "mel",
// "melhtk" (mel after HTK), "bark", "erb", "time", "record".
#include <cstdio>
#include <string>
#include <vector>

#include "page/page_text.h"
#include "plan/axes.h"

namespace {

// One row of the table. The range lo to hi and the length in pixels go into the Scale, while
// spacing goes straight to the tick function; every field is also echoed in the JSON, so the
// reader can rebuild the same axis from the output alone.
struct Case {
  const char* name;
  // Compared as text in main. A name that main does not test for, such as "Hz", "bin", "level" or
  // "record", ends up in LinearTicks, so a misspelt axis would give linear ticks rather than an
  // error.
  const char* axis;
  double lo, hi, pixels, spacing;
  // Only LinearTicks receives it. Rows that leave it out get 1, so it must stay the last member.
  double divisor = 1;
};

const Case kCases[] = {
    {"Hz, whole input below 2 kHz", "Hz", 0, 1000, 480, 26},
    {"Hz, zoomed to a narrow band", "Hz", 150, 950, 480, 26},
    {"Hz, fractions of a hertz", "Hz", 100, 101.5, 480, 26},
    {"kHz, whole input", "Hz", 0, 22050, 480, 26, 1000},
    {"kHz, zoomed: decimals", "Hz", 4000, 4600, 480, 26, 1000},
    {"kHz, spectrum panel", "Hz", 0, 11025, 1200, 60, 1000},
    {"bins", "bin", 0, 512, 480, 26},
    {"bins, zoomed between whole bins", "bin", 10.25, 13.5, 480, 26},
    {"level bar, negative: minus signs", "level", -120, 0, 480, 36},
    {"level bar, about zero", "level", -3.5, 3.5, 300, 36},
    {"level bar, above zero", "level", -20, 10, 150, 20},
    {"log, 1-2-5 of each decade", "log", 50, 22050, 480, 26},
    {"log, below one hertz", "log", 0.2, 2000, 480, 26},
    {"log, crowded: powers of ten", "log", 20, 22050, 120, 26},
    {"log, decades crowded two to one: every other", "log", 1, 1e8, 120, 26},
    {"time, seconds", "time", 0, 3, 1200, 80},
    {"time, milliseconds", "time", 1.2, 1.25, 1200, 80},
    {"time, just below a minute", "time", 0, 59.5, 1200, 80},
    {"time, m:ss by the minute", "time", 0, 600, 1200, 80},
    {"time, m:ss zoomed to tenths", "time", 62.5, 63.5, 1200, 80},
    {"time, m:ss by 15 s", "time", 30, 200, 1200, 80},
    {"time, m:ss just below an hour", "time", 3000, 3599, 1200, 80},
    {"time, h:mm:ss by 5 minutes", "time", 0, 3700, 1200, 80},
    {"time, h:mm:ss zoomed to seconds", "time", 3595, 3640, 1200, 80},
    {"time, h:mm:ss by hours", "time", 0, 200000, 1200, 80},
    {"mel, whole input", "mel", 0, 22050, 480, 26},
    {"mel, zoomed", "mel", 300, 2500, 480, 26},
    {"mel htk, whole input", "melhtk", 0, 8000, 480, 26},
    {"bark, whole input", "bark", 0, 22050, 480, 26},
    {"bark, crowded", "bark", 0, 11025, 120, 26},
    {"erb, whole input", "erb", 0, 22050, 480, 26},
    {"erb, zoomed high", "erb", 4000, 9000, 300, 26},
    {"records", "record", 0, 1000, 1200, 80},
    {"records, zoomed between whole records", "record", 3, 5.5, 1200, 80},
};

// Seventeen significant digits bring back the same double when parsed, so 0.2 is written as
// 0.20000000000000001. The longest finite result takes 24 characters, which fits the buffer.
// Infinity and NaN would not be valid JSON, so rows must hold finite numbers.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

}  // namespace

int main() {
  std::string out = "[\n";
  for (const Case& c : kCases) {
    // The last value is true for "log" rows alone. Wrapping c.axis in std::string makes == compare
    // characters instead of pointers.
    Scale scale{c.lo, c.hi, c.pixels, std::string(c.axis) == "log"};
    const std::string axis = c.axis;
    if (axis == "mel" || axis == "melhtk") scale.warp = FrequencyWarp::kMel;
    // "melhtk" needs both settings: the line above selects the mel warp, and this one changes its
    // formula. Plain "mel" keeps the default formula.
    if (axis == "melhtk") scale.melFormula = MelFormula::kHtk;
    if (axis == "bark") scale.warp = FrequencyWarp::kBark;
    if (axis == "erb") scale.warp = FrequencyWarp::kErb;
    // The warp must be set before this point, since Warped() is asked first and the mel, bark and
    // erb rows have no branch of their own by name.
    const std::vector<Tick> ticks = scale.Warped()   ? WarpedTicks(scale, c.spacing)
                                    : axis == "log"    ? LogTicks(scale, c.spacing)
                                    : axis == "time" ? TimeTicks(scale, c.spacing)
                                                     : LinearTicks(scale, c.spacing, c.divisor);
    // The text starts as "[\n", two characters, so a greater length means that a case has already
    // been written and needs a comma after it.
    if (out.size() > 2) out += ",\n";
    out += "{\"name\":" + JsonString(c.name) + ",\"axis\":" + JsonString(c.axis) + ",\"lo\":" + Number(c.lo) +
           ",\"hi\":" + Number(c.hi) + ",\"pixels\":" + Number(c.pixels) + ",\"spacing\":" + Number(c.spacing) +
           ",\"divisor\":" + Number(c.divisor);
    if (axis == "time") out += ",\"title\":" + JsonString(TimeAxisTitle(scale));
    out += ",\"ticks\":[";
    for (std::size_t i = 0; i < ticks.size(); i++)
      out += std::string(i ? "," : "") + "{\"value\":" + Number(ticks[i].value) +
             ",\"label\":" + JsonString(ticks[i].label) + "}";
    out += "]}";
  }
  out += "\n]\n";
  // Flushing here lets a failed write of buffered text reach the exit status, which the flush at
  // normal exit could not do.
  std::fputs(out.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
