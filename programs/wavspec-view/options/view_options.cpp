/*
 * Turns argv into settings for the server, a text to print, or a one-line error. One pass from
 * left to right sorts the arguments into names and options and ends at the first bad option, so a
 * caller must look at the error and the answer before it uses the options. Values are checked here
 * by form and range alone; whether a name exists on disk is not looked at. An option given twice
 * keeps its last value.
 */
#include "options/view_options.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

const char kHelp[] =
    "usage: wavspec-view [OPTIONS] FILE|FOLDER...\n"
    "Serves an explorer of the spectrograms of audio files to the browser on this\n"
    "machine: every view computed from the file at the screen's resolution.\n"
    "\n"
    "  --port N        the port to serve on (default 8723; 0: any free one)\n"
    "  --bind ADDRESS  the address to serve on (default 127.0.0.1, this machine only)\n"
    "  --open          open the page in the desktop's browser\n"
    "  --cache-mb N    memory for computed views and overviews (default 256)\n"
    "  --threads N     cores the computing uses (default: all)\n"
    "  --help, --version\n"
    "\n"
    "It prints the page's address, with a token that every request must carry,\n"
    "and serves until interrupted (Ctrl+C).\n";

// Accepts the text only when strtol consumes all of it and the value lies in lo to hi, both
// included; otherwise out is left alone. "80x" stops at the x and fails, and errno catches numbers
// too large for a long. Empty text needs its own test, since strtol would give 0 for it, which
// --port allows.
bool Number(const char* text, long lo, long hi, long& out) {
  if (*text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

ViewCommandLine ParseViewCommandLine(int argc, char** argv) {
  ViewCommandLine c;
  ViewOptions& o = c.options;
  bool onlyNames = false;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (onlyNames || arg.empty() || arg[0] != '-' || arg == "-") {
      o.named.push_back(arg);
      continue;
    }
    // What follows "--" is a name even with a leading dash, so a file called -x.wav can be given.
    if (arg == "--") {
      onlyNames = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      c.answer = kHelp;
      return c;
    }
    if (arg == "--version") {
      c.answer = "wavspec-view 1.0.0\n";
      return c;
    }
    if (arg == "--open") {
      o.open = true;
      continue;
    }
    std::string name = arg, value;
    // Both spellings end up in name and value: "--port=80" is cut at its first '=', while "--port
    // 80" takes the next argument, whatever it looks like, and steps over it.
    const std::size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    } else if (name == "--port" || name == "--bind" || name == "--cache-mb" || name == "--threads") {
      if (i + 1 >= argc) {
        c.error = name + " needs a value";
        return c;
      }
      value = argv[++i];
    }
    long n = 0;
    if (name == "--port") {
      if (!Number(value.c_str(), 0, 65535, n)) {
        c.error = "--port takes a whole number from 0 to 65535, not '" + value + "'";
        return c;
      }
      o.port = static_cast<int>(n);
    } else if (name == "--bind") {
      in_addr v4{};
      in6_addr v6{};
      // Only numeric addresses pass: inet_pton looks up no host names, so "localhost" is refused.
      if (inet_pton(AF_INET, value.c_str(), &v4) != 1 && inet_pton(AF_INET6, value.c_str(), &v6) != 1) {
        c.error = "--bind takes an IPv4 or IPv6 address, not '" + value + "'";
        return c;
      }
      o.bind = value;
      o.bindGiven = true;
    } else if (name == "--cache-mb") {
      if (!Number(value.c_str(), 16, 1 << 20, n)) {
        c.error = "--cache-mb takes a whole number from 16 to 1048576, not '" + value + "'";
        return c;
      }
      o.cacheMb = n;
    } else if (name == "--threads") {
      if (!Number(value.c_str(), 1, 4096, n)) {
        c.error = "--threads takes a whole number from 1 to 4096, not '" + value + "'";
        return c;
      }
      o.threads = static_cast<int>(n);
    } else {
      c.error = "unknown option '" + arg + "' (wavspec-view --help lists them)";
      return c;
    }
  }
  if (o.named.empty()) c.error = "name a file or a folder to view (wavspec-view --help)";
  return c;
}
