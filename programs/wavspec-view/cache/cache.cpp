/*
 * Keeps strings in memory under a byte budget, and arrays of 16-bit codes in files. In memory, a
 * list holds the entries by last use and a map finds their list nodes by key; both change together
 * under one mutex, and Put and Take end by evicting from the list's tail. On disk, the key's hash
 * names the file and the full key stands in its header, so reader and writer must build both
 * alike. An empty folder name turns the files off.
 */
#include "cache/cache.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/write_all.h"

std::shared_ptr<const std::string> MemoryCache::Get(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  // Splicing moves the node without copying it, so the iterator kept in index_ stays valid.
  order_.splice(order_.begin(), order_, found->second);
  return found->second->second;
}

void MemoryCache::Put(const std::string& key, std::shared_ptr<const std::string> value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A value that would not fit even in an emptied cache is turned away before anything is evicted
  // for it.
  if (value->size() + taken_ > budget_) return;
  const auto found = index_.find(key);
  if (found != index_.end()) {
    used_ -= found->second->second->size();
    order_.erase(found->second);
    index_.erase(found);
  }
  used_ += value->size();
  order_.emplace_front(key, std::move(value));
  index_[key] = order_.begin();
  Trim();
}

void MemoryCache::Take(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  taken_ += bytes;
  Trim();
}

void MemoryCache::GiveBack(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clamped because the counters are unsigned: giving back 150 with 100 taken leaves 0 instead of
  // wrapping round.
  taken_ -= std::min(bytes, taken_);
}

std::size_t MemoryCache::Used() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_ + taken_;
}

void MemoryCache::Trim() {
  // Bytes taken from outside cannot be evicted here, so the loop also ends on an empty list, even
  // if still over budget.
  while (!order_.empty() && used_ + taken_ > budget_) {
    used_ -= order_.back().second->size();
    // The index entry goes first, since its key is read from the node that pop_back destroys.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
}

std::string CacheFolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/wavspec";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/wavspec";
  return "";
}

namespace {

const char kMagic[] = "wavspec overview 1\n";

// The cache file's name: a 64-bit FNV-1a hash of the key, in hex.
std::string FileName(const std::string& folder, const std::string& key) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char name[40];
  std::snprintf(name, sizeof name, "/overview-%016llx.bin", static_cast<unsigned long long>(h));
  return folder + name;
}


bool ReadAll(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool MakeFolders(const std::string& folder) {
  // Starts at 1 to pass over the leading slash: "/a/b" makes "/a", then "/a/b". A folder that
  // exists already counts as made.
  for (std::size_t at = 1; at <= folder.size(); at++) {
    if (at < folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

bool ReadOverviewFile(const std::string& folder, const std::string& key, std::size_t count,
                      std::vector<std::uint16_t>& codes) {
  if (folder.empty()) return false;
  const int fd = open(FileName(folder, key).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string header = kMagic + key + "\n";
  std::string seen(header.size(), '\0');
  // The whole key is compared, as two keys can hash to the same file name.
  bool ok = ReadAll(fd, &seen[0], seen.size()) && seen == header;
  if (ok) {
    codes.resize(count);
    ok = ReadAll(fd, codes.data(), count * sizeof(std::uint16_t));
    char extra;
    ok = ok && read(fd, &extra, 1) == 0;
  }
  close(fd);
  return ok;
}

bool WriteOverviewFile(const std::string& folder, const std::string& key, const std::vector<std::uint16_t>& codes) {
  if (folder.empty() || !MakeFolders(folder)) return false;
  const std::string name = FileName(folder, key);
  unsigned char random[8] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x%02x%02x.tmp", random[0], random[1], random[2],
                random[3], random[4], random[5], random[6], random[7]);
  const std::string temporary = name + suffix;
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string header = kMagic + key + "\n";
  // The data is synced before the rename, so that the final name does not come to stand for
  // unwritten contents.
  bool ok = WriteAll(fd, header.data(), header.size()) &&
            WriteAll(fd, codes.data(), codes.size() * sizeof(std::uint16_t)) && fsync(fd) == 0;
  // close comes first in the condition so that it runs even after a failed write.
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temporary.c_str(), name.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}
