/*
 * Returns a plain name untouched; otherwise goes through it byte by byte, switching between '...'
 * runs and a $'...' piece for each control byte.
 */
#include "core/names.h"

#include <cstdio>

namespace {

// Bytes from 0x80 up are not control characters here, so UTF-8 names stay plain.
bool Control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string Printable(const std::string& name) {
  bool plain = true;
  for (char c : name) plain = plain && !Control(static_cast<unsigned char>(c));
  if (plain) return name;
  std::string out;
  bool quoted = false;  // inside '...'
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (Control(c)) {
      if (quoted) out += '\'', quoted = false;
      const char* known = c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : nullptr;
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += std::string("$'") + (known != nullptr ? known : octal) + "'";
      continue;
    }
    if (!quoted) out += '\'', quoted = true;
    // Closes the quotes, adds an escaped quote and opens them again, so quoted stays true.
    if (c == '\'') out += "'\\''";
    else out += ch;
  }
  if (quoted) out += '\'';
  return out;
}
