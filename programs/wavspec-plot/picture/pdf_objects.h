// cairo's PDF surface can lose a failed allocation while it writes its
// fonts (in cairo_surface_finish): it leaves out objects that its
// cross-reference table lists, the page's fonts among them, and reports
// success. The PDF then shows no text at all. PdfObjects watches the bytes
// as cairo writes them and tells whether every object the last table lists
// was written, so that such a PDF is a failure and never replaces a file.
//
// A cairo that writes its objects into object streams ends the document
// with a cross-reference stream instead of a table, whose entries cannot be
// read without inflating it: such a document is taken when it ends with
// "startxref", the offset of an object that begins there, and "%%EOF".
#ifndef WAVSPEC_PLOT_PDF_OBJECTS_H
#define WAVSPEC_PLOT_PDF_OBJECTS_H

#include <cstddef>
#include <string>
#include <vector>

class PdfObjects {
 public:
  // The next bytes of the document, in order, in pieces of any size.
  void Take(const unsigned char* bytes, std::size_t count);
  // Once the last bytes are taken: whether a table was written and every
  // object it lists as in use ("k 0 obj" at a line's start) came before;
  // without a table, whether startxref names where an object begins.
  bool Complete() const;

 private:
  void EndLine();

  std::vector<bool> written_;  // by object number
  std::vector<unsigned long long> starts_;  // offsets of the lines "k 0 obj", rising
  unsigned long long position_ = 0, lineStart_ = 0;
  std::string end_;            // the document's last bytes
  std::string line_;           // the current line, while it is short
  bool longLine_ = false;      // the current line is longer than any looked for
  bool afterXref_ = false;     // the line before was "xref"
  long listed_ = -1;           // objects the last table lists (0 .. listed_-1), -1: none yet
};

#endif
