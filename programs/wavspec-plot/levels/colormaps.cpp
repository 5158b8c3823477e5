/*
 * Maps a colour scale's name to its enum value and that value to 256 byte colours, built from
 * float tables or as a grey ramp. Parsing, printing and listing share one table of names, so its
 * order is the order shown to users. A map added there also needs a case in the palette switch, or
 * it is drawn as magma.
 */
#include "levels/colormaps.h"

#include <cmath>

namespace {

const struct {
  const char* name;
  Colormap map;
} kMaps[] = {
    {"magma", Colormap::kMagma}, {"viridis", Colormap::kViridis}, {"gray", Colormap::kGray}, {"ink", Colormap::kInk}};

// Clamping comes first so that the rounded value fits a byte; NaN ends as 0, since fmax prefers
// the number. 0.5 gives 127.5, rounded to 128.
unsigned char Byte(float v) {
  return static_cast<unsigned char>(std::lround(std::fmin(1.0f, std::fmax(0.0f, v)) * 255));
}

Palette FromTable(const float (&table)[256][3]) {
  Palette p;
  for (std::size_t i = 0; i < 256; i++) p[i] = {Byte(table[i][0]), Byte(table[i][1]), Byte(table[i][2])};
  return p;
}

Palette Grey(bool inverted) {
  Palette p;
  for (std::size_t i = 0; i < 256; i++) {
    const unsigned char g = static_cast<unsigned char>(inverted ? 255 - i : i);
    p[i] = {g, g, g};
  }
  return p;
}

}  // namespace

// The palettes are built on the first call and live until the program ends, so callers may keep
// the reference.
const Palette& PaletteOf(Colormap map) {
  static const Palette magma = FromTable(kMagmaTable), viridis = FromTable(kViridisTable), gray = Grey(false),
                       ink = Grey(true);
  switch (map) {
    case Colormap::kViridis: return viridis;
    case Colormap::kGray: return gray;
    case Colormap::kInk: return ink;
    case Colormap::kMagma: break;
  }
  return magma;
}

bool ParseColormap(const std::string& name, Colormap& map) {
  for (const auto& m : kMaps)
    if (name == m.name) return map = m.map, true;
  return false;
}

const char* ColormapName(Colormap map) {
  for (const auto& m : kMaps)
    if (m.map == map) return m.name;
  return "magma";
}

std::string ColormapNames() {
  std::string names;
  const std::size_t count = sizeof kMaps / sizeof kMaps[0];
  for (std::size_t i = 0; i < count; i++)
    names += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + kMaps[i].name;
  return names;
}

std::vector<Colormap> AllColormaps() {
  std::vector<Colormap> maps;
  for (const auto& m : kMaps) maps.push_back(m.map);
  return maps;
}
