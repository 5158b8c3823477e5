// wavspec-view's parsers of what a request brings: a Range header, a file's
// name under the folders served, and the command line. Each input is split
// at its first byte: 0 a Range header against sizes from the next bytes,
// 1 a file name looked up in a catalog of a folder made here, 2 a command
// line of NUL-separated words.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "options/view_options.h"
#include "server/audio_stream.h"

namespace {

const Catalog& Served() {
  static const Catalog* catalog = [] {
    char folder[] = "/tmp/wavspec-view-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    const std::string root = folder;
    mkdir((root + "/sub").c_str(), 0700);
    for (const char* name : {"/a.wav", "/sub/b.flac", "/notes.txt"})
      if (FILE* f = std::fopen((root + name).c_str(), "w")) std::fclose(f);
    symlink("/etc/passwd", (root + "/out.wav").c_str());
    Result<Catalog> made = Catalog::Make({root});
    if (made.failed()) std::abort();
    return new Catalog(made.take());
  }();
  return *catalog;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      std::uint64_t length = 0;
      if (rest.size() >= 8) std::memcpy(&length, rest.data(), 8);
      const std::string header = rest.size() >= 8 ? rest.substr(8) : rest;
      std::uint64_t first = 0, end = 0;
      const int r = ByteRange(header.c_str(), length, first, end);
      if (r == 1 && !(first < end && end <= length)) std::abort();
      break;
    }
    case 1: {
      Result<FoundFile> found = Served().Find(rest);
      if (!found.failed() && found.value().path.find("/etc/") == 0) std::abort();
      break;
    }
    default: {
      std::vector<std::string> words{"wavspec-view"};
      std::size_t at = 0;
      while (at <= rest.size() && words.size() < 32) {
        const std::size_t zero = rest.find('\0', at);
        const std::size_t stop = zero == std::string::npos ? rest.size() : zero;
        words.push_back(rest.substr(at, stop - at));
        at = stop + 1;
      }
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(&w[0]);
      argv.push_back(nullptr);
      ParseViewCommandLine(static_cast<int>(words.size()), argv.data());
    }
  }
  return 0;
}
