// The colour scales of the picture: 256 colours from quiet to loud.
#ifndef WAVSPEC_PLOT_COLORMAPS_H
#define WAVSPEC_PLOT_COLORMAPS_H

#include <array>
#include <string>
#include <vector>

enum class Colormap {
  kMagma,    // perceptually uniform, black to pale yellow (the default)
  kViridis,  // perceptually uniform, dark blue to yellow
  kGray,     // black (quiet) to white (loud), linear in dB
  kInk,      // white (quiet) to black (loud), for printing
};

struct Rgb {
  unsigned char r, g, b;
};

// Entry 0 is the bottom of the level scale, 255 its top.
using Palette = std::array<Rgb, 256>;
const Palette& PaletteOf(Colormap map);

// The map a name given on the command line stands for; false for none.
bool ParseColormap(const std::string& name, Colormap& map);
const char* ColormapName(Colormap map);
// "magma, viridis, gray or ink", for messages.
std::string ColormapNames();
// Every map, in that order.
std::vector<Colormap> AllColormaps();

extern const float kMagmaTable[256][3];
extern const float kViridisTable[256][3];

#endif
