/*
 * Turns the names given at the start into a fixed list of roots, and request ids into files under
 * them. Make resolves each root to its real path once; an id then begins with the root's index, so
 * the order of roots_ must not change while ids are in use. Find checks one id step by step, while
 * List walks the folders and builds ids in the form Find takes. Both compare real paths with the
 * root's and end in Stat, which reads the file's size, time and inode afresh.
 */
#include "catalog/catalog.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

// realpath allocates its result when given a null buffer, so it is freed with std::free. An empty
// string means that the path does not resolve.
std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), std::free);
  return real ? std::string(real.get()) : std::string();
}

// The slash after the folder's name is checked too, so "/a/bc" is not inside "/a/b", and a folder
// is not inside itself. "/" needs its own case because it already ends in the slash.
bool Inside(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// A relative path whose every part is a plain name.
bool PlainRelativePath(const std::string& rel) {
  if (rel.empty() || rel.size() > 4096 || rel[0] == '/') return false;
  std::size_t at = 0;
  // The bound includes rel.size() so that a trailing slash is caught: for "a/" the second round
  // starts at 2 and finds an empty part.
  while (at <= rel.size()) {
    std::size_t slash = rel.find('/', at);
    if (slash == std::string::npos) slash = rel.size();
    const std::string part = rel.substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = slash + 1;
  }
  return std::none_of(rel.begin(), rel.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

Result<FoundFile> Stat(const std::string& id, const std::string& real, const std::string& name) {
  struct stat st {};
  if (stat(real.c_str(), &st) != 0) return Failure::Input("The file is no longer there.");
  if (!S_ISREG(st.st_mode)) return Failure::Input("Only audio files are served, and that is not a file.");
  FoundFile f;
  f.id = id;
  f.path = real;
  f.name = name;
  f.size = static_cast<long>(st.st_size);
  // Seconds and nanoseconds are joined into one count, so that two changes within the same second
  // can still differ.
  f.mtimeNs = static_cast<long>(st.st_mtim.tv_sec) * 1000000000L + st.st_mtim.tv_nsec;
  f.inode = st.st_ino;
  f.device = st.st_dev;
  return f;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string FoundFile::Identity() const {
  return path + "\n" + std::to_string(size) + " " + std::to_string(mtimeNs) + " " + std::to_string(inode) + " " +
         std::to_string(device);
}

bool AudioExtension(const std::string& name) {
  static const char* const kExtensions[] = {"wav", "wave", "flac", "ogg", "oga", "opus", "aif", "aiff", "aifc",
                                            "au", "snd", "caf", "w64", "rf64", "mp3", "voc", "sf", "paf", "iff",
                                            "svx", "nist", "sph", "wve", "htk", "mat", "mat4", "mat5", "pvf",
                                            "xi", "sds", "avr", "mpc", "wavex"};
  const std::size_t dot = name.rfind('.');
  // A name that only starts with a dot, such as ".wav" or "birds/.wav", has no extension.
  if (dot == std::string::npos || dot == 0 || name[dot - 1] == '/') return false;
  std::string ext = name.substr(dot + 1);
  // Only A to Z are lowered, by hand, so the result does not depend on the locale.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* e) { return ext == e; });
}

Result<Catalog> Catalog::Make(const std::vector<std::string>& named) {
  Catalog catalog;
  for (const std::string& n : named) {
    const std::string real = RealPath(n);
    struct stat st {};
    // The first name that fails ends the whole call, so a Catalog never holds only some of the
    // names.
    if (real.empty() || stat(real.c_str(), &st) != 0) return Failure::Input(n + ": no such file or folder");
    if (S_ISDIR(st.st_mode)) {
      catalog.roots_.push_back({real, true});
    } else if (S_ISREG(st.st_mode)) {
      catalog.roots_.push_back({real, false});
    } else {
      return Failure::Input(n + ": neither a file nor a folder");
    }
  }
  if (catalog.roots_.empty()) return Failure::Refused("name a file or a folder to view");
  return catalog;
}

Result<FoundFile> Catalog::Find(const std::string& id) const {
  const std::size_t slash = id.find('/');
  const std::string head = id.substr(0, slash);
  // At most six digits are let through, so std::stoul below can neither throw nor overflow. An id
  // without a slash leaves the whole of it in head.
  if (head.empty() || head.size() > 6 || !std::all_of(head.begin(), head.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return Failure::Refused("No file of that name is served.");
  const std::size_t index = static_cast<std::size_t>(std::stoul(head));
  if (index >= roots_.size()) return Failure::Refused("No file of that name is served.");
  const Root& root = roots_[index];
  if (!root.folder) {
    if (slash != std::string::npos) return Failure::Refused("No file of that name is served.");
    return Stat(id, root.path, BaseName(root.path));
  }
  if (slash == std::string::npos) return Failure::Refused("A folder is listed, not served as a file.");
  const std::string rel = id.substr(slash + 1);
  if (!PlainRelativePath(rel)) return Failure::Refused("The file's name must be a plain path inside the folder.");
  if (!AudioExtension(rel)) return Failure::Refused("Only audio files are served.");
  const std::string real = RealPath(root.path + "/" + rel);
  if (real.empty()) return Failure::Input("The file is no longer there.");
  if (!Inside(real, root.path)) return Failure::Refused("The file's name leads out of the folder.");
  // The extension is checked again after links are resolved: a link "song.wav" to "notes.txt"
  // passes the first check and is refused here.
  if (!AudioExtension(real)) return Failure::Refused("Only audio files are served.");
  // The result keeps the requested id and relative name, but its path is the resolved one, so
  // later opens do not pass through the link again.
  return Stat(id, real, rel);
}

std::vector<FoundFile> Catalog::List(std::size_t limit) const {
  std::vector<FoundFile> out;
  for (std::size_t i = 0; i < roots_.size() && out.size() < limit; i++) {
    const Root& root = roots_[i];
    const std::string head = std::to_string(i);
    if (!root.folder) {
      Result<FoundFile> f = Stat(head, root.path, BaseName(root.path));
      if (!f.failed()) out.push_back(f.take());
      continue;
    }
    std::vector<FoundFile> found;
    // Held in a std::function because the lambda calls itself. The root is depth 0, so folders
    // down to depth 16 are read; one that cannot be opened is passed over.
    std::function<void(const std::string&, int)> walk = [&](const std::string& rel, int depth) {
      if (depth > 16 || found.size() >= limit) return;
      const std::string dir = rel.empty() ? root.path : root.path + "/" + rel;
      DIR* d = opendir(dir.c_str());
      if (d == nullptr) return;
      std::vector<std::string> names;
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name[0] == '.') continue;
        names.push_back(name);
      }
      // The names are gathered and the folder closed before any subfolder is entered, so the walk
      // holds one open folder at a time, however deep it goes.
      closedir(d);
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) {
        if (found.size() >= limit) return;
        const std::string sub = rel.empty() ? name : rel + "/" + name;
        const std::string real = RealPath(root.path + "/" + sub);
        if (real.empty() || !Inside(real, root.path)) continue;
        struct stat st {};
        if (stat(real.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
          // A link to a folder inside is followed once, by its own name only.
          if (real == root.path + "/" + sub) walk(sub, depth + 1);
        } else if (S_ISREG(st.st_mode) && AudioExtension(sub) && AudioExtension(real)) {
          Result<FoundFile> f = Stat(head + "/" + sub, real, sub);
          if (!f.failed()) found.push_back(f.take());
        }
      }
    };
    walk("", 0);
    // found was limited for this root alone; the count in out applies the limit across all the
    // roots.
    for (FoundFile& f : found)
      if (out.size() < limit) out.push_back(std::move(f));
  }
  return out;
}
