// Text in the picture, laid out by Pango in the picture's font at a size in
// pixels: every script, through fontconfig's fallback to a font that has
// the characters (right-to-left text and combining marks included), and an
// ellipsis where a text is cut to fit, by Pango's own ellipsizing. Where
// Pango cannot run (no thread can be started for it), cairo's own text
// calls draw the text in the picture's font alone.
#ifndef WAVSPEC_PLOT_TEXT_H
#define WAVSPEC_PLOT_TEXT_H

#include <cairo.h>

#include <string>

typedef struct _PangoLayout PangoLayout;

const char kFont[] = "DejaVu Sans";

struct FontSize {
  double ascent, descent;
  double Height() const { return ascent + descent; }
};

// One layout for one cairo context; measures and draws one text at a time.
// Metrics are not hinted, so that what is measured on the scratch surface
// of the layout is what every format draws.
class Text {
 public:
  explicit Text(cairo_t* cr);
  ~Text();
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  // Whether the text can be laid out (Pango's layout could be made; it
  // cannot when memory runs out).
  bool ok() const { return plain_ || layout_ != nullptr; }

  void SetSize(double pixels);
  FontSize Size() const { return size_; }
  // The advance of the text, in pixels.
  double Width(const std::string& text);
  // The characters of the text that no installed font has (drawn as boxes
  // of their code); 0 for every script where fonts for it are installed.
  int UnknownGlyphs(const std::string& text);
  // Whether a cut of the text to `width` pixels, with an ellipsis, still
  // shows a few of its characters (a title is left out rather than shown
  // as an ellipsis and a letter or two).
  bool ShowsAFewCharacters(const std::string& text, double width);
  // Draws the text with its left, centre or right (align 0, 0.5, 1) at x
  // and its vertical centre at y, cut with an ellipsis to `width` pixels
  // where that is given and the text is wider; `upwards` turns it a
  // quarter left about that point.
  void Show(const std::string& text, double x, double y, double align, double width = -1, bool upwards = false);

 private:
  void Set(const std::string& text, double width);
  std::string PlainCut(const std::string& text, double width);

  cairo_t* cr_;
  PangoLayout* layout_ = nullptr;
  bool plain_ = false;  // cairo's own text calls, where Pango cannot run
  FontSize size_{0, 0};
};

// A title longer than any picture could show is cut before it is laid
// out, so that its time stays bounded: characters past this many.
const std::size_t kMostCharacters = 32768;

#endif
