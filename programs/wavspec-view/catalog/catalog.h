// The files the viewer serves: those named on its command line, and the
// audio files under the folders named there, and nothing else. A request
// names a file by the place of what was named (0, 1, ...) and, under a
// folder, its path from there ("2/birds/dawn.flac"); every name is checked
// here: no empty, "." or ".." part, no control character, and the file
// found (symbolic links followed) must be a regular file inside the folder
// with an audio file's extension.
#ifndef WAVSPEC_VIEW_CATALOG_H
#define WAVSPEC_VIEW_CATALOG_H

#include <string>
#include <sys/types.h>
#include <vector>

#include "core/failure.h"

// A file as found now: where it really is, and what tells one version of it
// from another.
struct FoundFile {
  std::string id;    // as requests name it
  std::string path;  // its real path
  std::string name;  // as the page shows it: its path under the folder, or its own name
  long size = 0;
  long mtimeNs = 0;
  ino_t inode = 0;
  dev_t device = 0;
  // The text that changes whenever the file does (for cache keys).
  std::string Identity() const;
};

class Catalog {
 public:
  // What the command line names: files and folders that exist and can be
  // read; else the one line that says which does not.
  static Result<Catalog> Make(const std::vector<std::string>& named);
  // The file a request names, or why it is not served (a sentence).
  Result<FoundFile> Find(const std::string& id) const;
  // Every audio file served, in order of name: the named files, then each
  // folder's (at most `limit`, within 16 folders deep).
  std::vector<FoundFile> List(std::size_t limit = 10000) const;
  bool OneFile() const { return roots_.size() == 1 && !roots_[0].folder; }

 private:
  struct Root {
    std::string path;  // real
    bool folder = false;
  };
  std::vector<Root> roots_;
};

// Whether a file name ends in an extension of the audio formats libsndfile
// reads (case aside).
bool AudioExtension(const std::string& name);

#endif
