#include "picture/text.h"

#include <pango/pangocairo.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Where each character of the text starts, and the end.
std::vector<std::size_t> CharacterStarts(const std::string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); i++)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  starts.push_back(text.size());
  return starts;
}

// Text with no more than kMostCharacters characters.
std::string Bounded(const std::string& text) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); i++) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++characters > kMostCharacters) return text.substr(0, i);
  }
  return text;
}

int PangoUnits(double pixels) { return static_cast<int>(pixels * PANGO_SCALE + 0.5); }

// Pango asks fontconfig for fonts on threads of its own, and GLib ends the
// process when one cannot be started (under a limit of threads or of
// address space). So threads start with stacks of 1 MiB rather than the
// 8 MiB default (the program's own need little), and Pango lays the text
// out only where a thread can be started now; where none can, cairo's own
// text calls draw it in the picture's font alone.
bool PangoCanRun() {
  static const bool can = [] {
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) == 0) {
      if (pthread_attr_setstacksize(&attributes, std::size_t{1} << 20) == 0) pthread_setattr_default_np(&attributes);
      pthread_attr_destroy(&attributes);
    }
    try {
      std::thread probe([] {});
      probe.join();
      return true;
    } catch (const std::system_error&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }();
  return can;
}

// The caches that fontconfig, Pango and cairo keep for the life of a
// process are theirs to keep until it ends; in the builds that check for
// leaks, AddressSanitizer's leak checker is told so (fontconfig's look like
// leaks to it). Giving them back at exit instead (cairo_debug_reset_static_
// data, FcFini) turned runs into aborts whenever a font was still counted:
// one a failed allocation left, or one of Pango's threads still running.
#if defined(__SANITIZE_ADDRESS__)
#define WAVSPEC_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WAVSPEC_LEAK_CHECKED 1
#endif
#endif

// fontconfig crashes when an allocation fails while it reads its
// configuration or matches a font, which it does on threads that Pango
// starts: some tens of MiB of address space for fontconfig, and 64 MiB for
// the heap glibc reserves for each new thread (two at a time, at most).
// Where a limit on the address space leaves less than this much, the run
// is short of memory before fontconfig starts.
const std::size_t kFontconfigRoom = std::size_t{48 + 2 * 64} << 20;

bool RoomForFontconfig() {
  static bool checked = false;
  if (checked) return true;
  void* room = mmap(nullptr, kFontconfigRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return false;
  munmap(room, kFontconfigRoom);
  checked = true;
  return true;
}

}  // namespace

#ifdef WAVSPEC_LEAK_CHECKED
// Weak: a program with suppressions of its own (the fuzz harness) keeps them.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libpangocairo-1.0.so\n"
         "leak:libcairo.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libharfbuzz.so\n";
}
// Without a table of the suppressions used after every run: a run's
// standard error holds its messages alone.
extern "C" __attribute__((weak)) const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

Text::Text(cairo_t* cr) : cr_(cr) {
  if (!RoomForFontconfig()) return;  // not ok(): out of memory
  if (!PangoCanRun()) {
    plain_ = true;
    return;
  }
  PangoContext* context = pango_cairo_create_context(cr);
  if (context == nullptr) return;
  // Every option set, so that no surface's own options change the fonts:
  // the ones the layout loads while it measures are the ones every format
  // draws with (see Rehearse in layout.cpp).
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_subpixel_order(options, CAIRO_SUBPIXEL_ORDER_RGB);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  // The picture's lines read left to right, as its axes do, whatever
  // script a text starts with: a name in Arabic or Hebrew is shown right to
  // left within the line, and the facts after it follow it. (Pango would
  // otherwise take the direction of the first strong character for the
  // whole line, and a default title that starts with such a name would be
  // turned around: its ".wav" and the facts at the left.)
  pango_context_set_base_dir(context, PANGO_DIRECTION_LTR);
  layout_ = pango_layout_new(context);
  g_object_unref(context);
  if (layout_ != nullptr) pango_layout_set_auto_dir(layout_, FALSE);
}

Text::~Text() {
  if (layout_ != nullptr) g_object_unref(layout_);
}

void Text::SetSize(double pixels) {
  if (!plain_ && layout_ != nullptr) {
    PangoFontDescription* font = pango_font_description_from_string(kFont);
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    pango_layout_set_font_description(layout_, font);
    pango_font_description_free(font);
    // The line's ascent and descent, as the font's own line spacing gives
    // them (a layout's logical extents): what the margins are made of.
    pango_layout_set_text(layout_, "0", 1);
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    const double baseline = static_cast<double>(pango_layout_get_baseline(layout_)) / PANGO_SCALE;
    size_ = {baseline, static_cast<double>(logical.height) / PANGO_SCALE - baseline};
    // Where fontconfig finds no font, Pango's metrics are nonsense (a line
    // of a million pixels): cairo's own calls draw the text then.
    if (size_.ascent > 0 && size_.descent >= 0 && size_.Height() < 4 * pixels) return;
    plain_ = true;
  }
  if (!plain_) return;
  cairo_select_font_face(cr_, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr_, pixels);
  cairo_font_extents_t extents;
  cairo_font_extents(cr_, &extents);
  size_ = {extents.ascent, extents.descent};
}

void Text::Set(const std::string& text, double width) {
  const std::string bounded = Bounded(text);
  pango_layout_set_text(layout_, bounded.c_str(), static_cast<int>(bounded.size()));
  pango_layout_set_width(layout_, width >= 0 ? PangoUnits(width) : -1);
  pango_layout_set_ellipsize(layout_, width >= 0 ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
  pango_layout_set_single_paragraph_mode(layout_, TRUE);
}

double Text::Width(const std::string& text) {
  if (plain_) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr_, Bounded(text).c_str(), &extents);
    return extents.x_advance;
  }
  if (layout_ == nullptr) return 0;
  Set(text, -1);
  PangoRectangle logical;
  pango_layout_get_extents(layout_, nullptr, &logical);
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

int Text::UnknownGlyphs(const std::string& text) {
  if (layout_ == nullptr) return static_cast<int>(CharacterStarts(text).size() - 1);
  Set(text, -1);
  return pango_layout_get_unknown_glyphs_count(layout_);
}

bool Text::ShowsAFewCharacters(const std::string& text, double width) {
  const std::vector<std::size_t> starts = CharacterStarts(text);
  return Width(text.substr(0, starts[std::min<std::size_t>(8, starts.size() - 1)]) + "\u2026") <= width;
}

std::string Text::PlainCut(const std::string& text, double width) {
  // The longest start of the text that fits with an ellipsis after it, by
  // bisection over where characters start.
  const std::vector<std::size_t> starts = CharacterStarts(Bounded(text));
  std::size_t lo = 0, hi = starts.size() - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    if (Width(text.substr(0, starts[mid]) + "\u2026") <= width) lo = mid;
    else hi = mid - 1;
  }
  return text.substr(0, starts[lo]) + "\u2026";
}

void Text::Show(const std::string& text, double x, double y, double align, double width, bool upwards) {
  if (!plain_ && layout_ == nullptr) return;
  cairo_save(cr_);
  cairo_translate(cr_, x, y);
  if (upwards) cairo_rotate(cr_, -M_PI / 2);
  const bool cut = width >= 0 && Width(text) > width;
  if (plain_) {
    const std::string shown = cut ? PlainCut(text, width) : Bounded(text);
    cairo_move_to(cr_, -align * Width(shown), (size_.ascent - size_.descent) / 2);
    cairo_show_text(cr_, shown.c_str());
    cairo_restore(cr_);
    return;
  }
  pango_cairo_update_layout(cr_, layout_);
  Set(text, cut ? width : -1);
  PangoRectangle logical;
  pango_layout_get_extents(layout_, nullptr, &logical);
  const double shown = static_cast<double>(logical.width) / PANGO_SCALE;
  const double baseline = static_cast<double>(pango_layout_get_baseline(layout_)) / PANGO_SCALE;
  // The layout's top-left corner: its baseline where the font's ascent and
  // descent centre on y.
  cairo_move_to(cr_, -align * shown - static_cast<double>(logical.x) / PANGO_SCALE,
                (size_.ascent - size_.descent) / 2 - baseline);
  pango_cairo_show_layout(cr_, layout_);
  cairo_restore(cr_);
}
