// Preloaded into wavspec-plot: the calls that give cairo's and fontconfig's
// caches back end the process, as cairo's own check does when a font is
// still counted at that moment (one that a failed allocation left behind)
// and as FcFini can while one of Pango's threads still uses fontconfig.
// A run that makes them at its end, after a success or a clean refusal,
// ends 134 instead.
#include <cstdlib>

extern "C" void cairo_debug_reset_static_data() { std::abort(); }
extern "C" void FcFini() { std::abort(); }
