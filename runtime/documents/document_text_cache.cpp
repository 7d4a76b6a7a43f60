/*
 * Wraps DocumentReader in a least-recently-used cache bounded by total text bytes and keyed by
 * path and name. Each call stats the file; when that fails it reads directly, otherwise a matching
 * stamp found under the lock returns the kept text and moves its key to the front of recent_. A
 * miss reads outside the lock, so misses for one file at once may each read it, and only successes
 * reach keep, which drops any old entry for the key and evicts from the back until the new text
 * fits.
 */
#include "documents/document_text_cache.h"

#include <sys/stat.h>

#include <optional>

namespace kesto::documents {
namespace {

int64_t nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<int64_t>(t.tv_nsec);
}

}  // namespace

DocumentTextCache::DocumentTextCache(const DocumentReader& reader, size_t maxBytes)
    : reader_(reader), maxBytes_(maxBytes) {}

common::Result<std::string> DocumentTextCache::extractDocument(const std::string& path,
                                                               std::string_view name,
                                                               std::stop_token stop) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return reader_.extractDocument(path, name, stop);
  const FileStamp stamp{st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size),
                        nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
  // The name decides how the file is read.
  std::string key = path;
  // The NUL byte, which no POSIX path can hold, keeps the path and the name apart, so two
  // different pairs never join to the same key.
  key.push_back('\0');
  key.append(name);
  {
    common::MutexLock lock(mu_);
    if (auto it = entries_.find(key); it != entries_.end() && it->second.stamp == stamp) {
      recent_.splice(recent_.begin(), recent_, it->second.used);
      return it->second.text;
    }
  }
  common::Result<std::string> text = reader_.extractDocument(path, name, stop);
  if (text.ok()) keep(key, stamp, *text);
  return text;
}

void DocumentTextCache::keep(const std::string& key, const FileStamp& stamp,
                             const std::string& text) {
  // A text longer than the whole cache is never stored, so the eviction loop below always ends
  // with room for the new text.
  if (text.size() > maxBytes_) return;
  common::MutexLock lock(mu_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    bytes_ -= it->second.text.size();
    recent_.erase(it->second.used);
    entries_.erase(it);
  }
  while (bytes_ + text.size() > maxBytes_ && !recent_.empty()) {
    auto oldest = entries_.find(recent_.back());
    bytes_ -= oldest->second.text.size();
    entries_.erase(oldest);
    recent_.pop_back();
  }
  recent_.push_front(key);
  entries_.emplace(key, Entry{stamp, text, recent_.begin()});
  bytes_ += text.size();
}

size_t DocumentTextCache::size() const {
  common::MutexLock lock(mu_);
  return entries_.size();
}

}  // namespace kesto::documents
