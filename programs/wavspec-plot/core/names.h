// Names of files as messages print them.
#ifndef WAVSPEC_PLOT_NAMES_H
#define WAVSPEC_PLOT_NAMES_H

#include <string>

// The name as it is when it holds no control character; else quoted as a
// shell reads it back ('take'$'\n''2.wav'), as ls quotes such names, so
// that a message stays one line and no escape sequence reaches a terminal.
std::string Printable(const std::string& name);

#endif
