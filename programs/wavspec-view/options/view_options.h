// wavspec-view's command line.
#ifndef WAVSPEC_VIEW_OPTIONS_H
#define WAVSPEC_VIEW_OPTIONS_H

#include <string>
#include <vector>

struct ViewOptions {
  std::vector<std::string> named;  // files and folders
  std::string bind = "127.0.0.1";
  bool bindGiven = false;
  int port = 8723;                 // 0: any free one
  bool open = false;               // in the desktop's browser
  long cacheMb = 256;
  int threads = 0;                 // cores the computing uses (0: all this process may use)
};

// The options, or (answer not empty) the help or version to print, or
// (error not empty) the one line that says what is wrong.
struct ViewCommandLine {
  ViewOptions options;
  std::string answer;
  std::string error;
};
ViewCommandLine ParseViewCommandLine(int argc, char** argv);

#endif
