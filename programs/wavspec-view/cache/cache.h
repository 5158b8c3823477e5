// What the viewer keeps: computed responses in memory, least recently used
// forgotten first, within a budget of bytes; and the overviews of files in
// cache files under $XDG_CACHE_HOME/wavspec (~/.cache/wavspec), each
// keyed by the file's identity (real path, size, time of change, inode)
// and the analysis, written whole to a temporary file and renamed into
// place, so that no reader, and no interrupted run, ever sees part of one.
#ifndef WAVSPEC_VIEW_CACHE_H
#define WAVSPEC_VIEW_CACHE_H

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class MemoryCache {
 public:
  explicit MemoryCache(std::size_t budget) : budget_(budget) {}
  std::shared_ptr<const std::string> Get(const std::string& key);
  // Keeps a value (one larger than the budget is not kept).
  void Put(const std::string& key, std::shared_ptr<const std::string> value);
  // Bytes of the budget taken by something else (the overviews), or given back.
  void Take(std::size_t bytes);
  void GiveBack(std::size_t bytes);
  std::size_t Used() const;

 private:
  void Trim();  // with the lock held
  using Entry = std::pair<std::string, std::shared_ptr<const std::string>>;
  mutable std::mutex mutex_;
  std::size_t budget_;
  std::size_t taken_ = 0, used_ = 0;
  std::list<Entry> order_;  // most recent first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// The folder of the cache files: $XDG_CACHE_HOME/wavspec, else
// $HOME/.cache/wavspec ("" when neither is set).
std::string CacheFolder();

// An overview's codes from its cache file, when one of this key holds
// exactly `count` codes; else false.
bool ReadOverviewFile(const std::string& folder, const std::string& key, std::size_t count,
                      std::vector<std::uint16_t>& codes);
// Writes it (the folder made when missing); false when it cannot be.
bool WriteOverviewFile(const std::string& folder, const std::string& key, const std::vector<std::uint16_t>& codes);

#endif
