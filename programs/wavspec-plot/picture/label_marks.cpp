#include "picture/label_marks.h"

#include <algorithm>
#include <array>
#include <set>
#include <cmath>
#include <string>

#include "picture/text.h"
#include "plan/plan.h"

namespace {

// Past this many marks of a tier on a panel, their outlines only; past
// this many texts of a panel, the rest are not placed.
const std::size_t kMostFilled = 5000;
const std::size_t kMostTexts = 200000;

// Bright enough to read on the dark end of the colour maps, dark enough to
// read on the light end; text sits on a plate of its own anyway.
const LabelColour kColours[] = {{0.20, 0.85, 1.00}, {1.00, 0.80, 0.15}, {0.45, 1.00, 0.40}, {1.00, 0.45, 0.85},
                                {1.00, 0.55, 0.25}, {0.70, 0.60, 1.00}, {0.95, 0.95, 0.95}, {0.30, 1.00, 0.80}};

// The texts placed so far, as rectangles: the room a new one has from x on
// at height [top, bottom) is up to the first one that shares those heights.
struct Placed {
  std::vector<std::array<double, 4>> taken;  // left, right, top, bottom
  double RoomFrom(double x, double end, double top, double bottom) const {
    double room = end - x;
    for (const auto& t : taken) {
      if (t[3] <= top || t[2] >= bottom) continue;
      if (x >= t[0] && x < t[1]) return 0;
      if (t[0] >= x) room = std::min(room, t[0] - x);
    }
    return std::max(room, 0.0);
  }
};

}  // namespace

LabelColour TierColour(int tier) {
  const int n = static_cast<int>(sizeof kColours / sizeof kColours[0]);
  return kColours[((tier % n) + n) % n];
}

bool LabelOnPanel(const Label& label, const Analysis& analysis, int panel) {
  if (label.channel == 0) return true;
  return analysis.channels[static_cast<std::size_t>(panel)] == label.channel;
}

bool LabelInside(const Label& l, const PlotMapping& m) {
  if (l.t1 < m.time.lo || l.t0 > m.time.hi) return false;
  if (l.band && (l.f1 < m.frequency.lo || l.f0 > m.frequency.hi)) return false;
  return true;
}

void DrawLabelMarks(cairo_t* cr, Text& text, const std::vector<LabelFile>& files, const PlotMapping& m,
                    const Analysis& analysis, int panel, double x0, double y0, double textSize, double scale) {
  cairo_save(cr);
  cairo_rectangle(cr, x0, y0, m.width, m.height);
  cairo_clip(cr);
  text.SetSize(textSize);
  const double pad = 2 * scale;
  const double rowHeight = text.Size().Height() + 2 * pad;
  Placed texts;
  const double line = std::max(1.0, 1.5 * scale);
  auto xOf = [&](double t) { return x0 + std::min(std::max(m.time.Position(t), -4.0), m.width + 4.0); };
  auto yOf = [&](double f) {
    const double p = m.frequency.log && f <= 0 ? -4.0 : m.frequency.Position(f);
    return y0 + m.height - std::min(std::max(p, -4.0), m.height + 4.0);
  };

  // The marks first, every tier's, then the texts over them.
  struct Mark {
    const Label* label;
    LabelColour colour;
    double left, right, top;
    int tier;
  };
  std::vector<Mark> placed;
  int tier = 0;
  for (const LabelFile& file : files) {
    for (const Tier& t : file.tiers) {
      const LabelColour c = TierColour(tier);
      // A mark drawn once per place: many labels on the same pixels (a
      // long file's thousands) cost one each, and past kMostFilled marks
      // their outlines only.
      std::set<std::array<long, 4>> drawn;
      for (const Label& l : t.labels) {
        if (!l.shown || !LabelOnPanel(l, analysis, panel) || !LabelInside(l, m)) continue;
        const double left = xOf(l.t0), right = xOf(l.t1);
        const double top = l.band ? yOf(l.f1) : y0, bottom = l.band ? yOf(l.f0) : y0 + m.height;
        const std::array<long, 4> place = {std::lround(left * 2), std::lround(right * 2), std::lround(top * 2),
                                           std::lround(bottom * 2)};
        if (!drawn.insert(place).second) {
          if (!l.text.empty() && placed.size() < kMostTexts) placed.push_back({&l, c, left, right, top, tier});
          continue;
        }
        cairo_set_line_width(cr, line);
        if (l.t1 > l.t0 && drawn.size() <= kMostFilled) {
          cairo_set_source_rgba(cr, c.r, c.g, c.b, l.band ? 0.10 : 0.06);
          cairo_rectangle(cr, left, top, right - left, bottom - top);
          cairo_fill(cr);
        }
        cairo_set_source_rgba(cr, c.r, c.g, c.b, 0.95);
        if (l.band) {
          cairo_rectangle(cr, left, top, std::max(right - left, 0.0), bottom - top);
          cairo_stroke(cr);
        } else {
          cairo_move_to(cr, left, top), cairo_line_to(cr, left, bottom);
          if (right > left) cairo_move_to(cr, right, top), cairo_line_to(cr, right, bottom);
          cairo_stroke(cr);
        }
        if (!l.text.empty() && placed.size() < kMostTexts) placed.push_back({&l, c, left, right, top, tier});
      }
      tier++;
    }
  }
  // Texts from the left, each at its preferred height (a span's the row of
  // its tier from the plot's top, a box's just inside its top edge) or up
  // to three rows below, where it fits whole; else cut to the most room
  // among those; else left out.
  std::stable_sort(placed.begin(), placed.end(), [](const Mark& a, const Mark& b) { return a.left < b.left; });
  const double minimum = 3 * text.Width("M");
  for (const Mark& p : placed) {
    const std::string& s = p.label->text;
    const double start = std::max(p.left, x0);
    const double end = x0 + m.width;
    const double preferred = p.label->band ? std::max(p.top + line / 2, y0) : y0 + p.tier * rowHeight;
    // Measured only where some room is left (Pango's layout is the cost).
    bool room4 = false;
    for (int k = 0; k < 4 && !room4; k++)
      room4 = texts.RoomFrom(start, end, preferred + k * rowHeight, preferred + (k + 1) * rowHeight) >= minimum;
    if (!room4) continue;
    const double full = text.Width(s) + 2 * pad;
    double chosen = -1, room = 0, best = -1, bestRoom = 0;
    for (int k = 0; k < 4; k++) {
      const double top = preferred + k * rowHeight;
      if (top + rowHeight > y0 + m.height + 0.5) break;
      const double here = texts.RoomFrom(start, end, top, top + rowHeight);
      if (here >= full) {
        chosen = top, room = full;
        break;
      }
      if (here > bestRoom) best = top, bestRoom = here;
    }
    if (chosen < 0) {
      if (best < 0 || bestRoom < minimum) continue;  // no room: the mark alone
      chosen = best, room = bestRoom;
    }
    texts.taken.push_back({start, start + room, chosen, chosen + rowHeight});
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_rectangle(cr, start, chosen + pad / 2, room - pad / 2, rowHeight - pad);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, p.colour.r, p.colour.g, p.colour.b);
    text.Show(s, start + pad, chosen + rowHeight / 2, 0, room - 2 * pad);
  }
  cairo_restore(cr);
}
