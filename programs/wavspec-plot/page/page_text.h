// The texts a page is made of: base64, JSON literals safe inside a
// <script> element, HTML text, the template's {{NAME}}s filled in, and the
// colour maps as the page's data holds them. wavspec-plot's page and
// wavspec-view's share them (no cairo: library spectrogram_plan).
#ifndef WAVSPEC_PLOT_PAGE_TEXT_H
#define WAVSPEC_PLOT_PAGE_TEXT_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Bytes as base64 (RFC 4648, with padding).
std::string Base64(const unsigned char* bytes, std::size_t count);

// Text as a JSON string literal that is safe inside a <script> element.
std::string JsonString(const std::string& text);

// A number as JSON, to the last bit ("%.17g"); null where it is not finite.
std::string JsonNumber(double v);

// Text for HTML, its five special characters escaped.
std::string HtmlText(const std::string& text);

// The template with each {{NAME}} in it replaced by its value, in one pass,
// so that nothing a value holds is taken for a name; a name without a
// value is left as it stands.
std::string FillTemplate(const std::string& page, const std::vector<std::pair<std::string, std::string>>& values);

// Every colour map as a JSON object: name to base64 of 256 RGB triples,
// quiet to loud.
std::string ColormapsJson();

#endif
