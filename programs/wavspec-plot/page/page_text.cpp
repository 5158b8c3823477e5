/*
 * Turns bytes, strings and numbers into text that can stand in a page, and puts such texts into a
 * template. The functions share no state, and each returns a new string. ColormapsJson builds on
 * two others: a palette is flattened to bytes, which pass through Base64 and then JsonString.
 * FillTemplate inserts values unescaped, so a caller must first encode them for the place they
 * land in.
 */
#include "page/page_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "levels/colormaps.h"

std::string Base64(const unsigned char* bytes, std::size_t count) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((count + 2) / 3 * 4);
  for (std::size_t i = 0; i < count; i += 3) {
    const unsigned second = i + 1 < count ? bytes[i + 1] : 0u;
    const unsigned third = i + 2 < count ? bytes[i + 2] : 0u;
    // Missing bytes count as zero: a lone 0x4D gives 0x4D0000, digits 19 and 16, so "TQ==".
    const unsigned v = static_cast<unsigned>(bytes[i]) << 16 | second << 8 | third;
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < count ? kDigits[v >> 6 & 63] : '=';
    out += i + 2 < count ? kDigits[v & 63] : '=';
  }
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters below.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string JsonNumber(double v) {
  if (!std::isfinite(v)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string HtmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string FillTemplate(const std::string& page, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t open; (open = page.find("{{", at)) != std::string::npos;) {
    const std::size_t close = page.find("}}", open);
    // An unclosed "{{" ends the search; the return copies the rest unchanged.
    if (close == std::string::npos) break;
    const std::string name = page.substr(open + 2, close - open - 2);
    // The first of duplicate names wins.
    const auto value = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
    if (value == values.end()) {
      out.append(page, at, close + 2 - at);
    } else {
      out.append(page, at, open - at);
      out += value->second;
    }
    at = close + 2;
  }
  return out.append(page, at, std::string::npos);
}

std::string ColormapsJson() {
  std::string out = "{";
  for (Colormap m : AllColormaps()) {
    const Palette& palette = PaletteOf(m);
    // 256 triples fill 768 bytes, a multiple of three, so the base64 is 1024 digits without
    // padding.
    unsigned char bytes[768];
    for (std::size_t i = 0; i < 256; i++) {
      bytes[3 * i] = palette[i].r;
      bytes[3 * i + 1] = palette[i].g;
      bytes[3 * i + 2] = palette[i].b;
    }
    // Longer than the opening brace means an entry is already there.
    if (out.size() > 1) out += ",";
    out += JsonString(ColormapName(m)) + ":" + JsonString(Base64(bytes, sizeof bytes));
  }
  return out + "}";
}
