// The extracted text of stored attachments, kept between answers. A stored
// file is written once and never changed, so its text is taken once rather
// than for every answer of its conversation; a file that is no longer the
// one its text was taken from (replaced, removed) is read again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/mutex.h"
#include "common/result.h"
#include "documents/document_reader.h"

namespace kesto::documents {

// Bytes of text kept in all: some five hundred documents at the longest
// text one keeps.
inline constexpr size_t kDocumentTextCacheBytes = size_t{32} * 1024 * 1024;

// Any number of calls may run at once.
class DocumentTextCache {
 public:
  explicit DocumentTextCache(const DocumentReader& reader,
                             size_t maxBytes = kDocumentTextCacheBytes);

  // What `reader.extractDocument` gives for the file, from the cache while
  // the file is the one the kept text was taken from. Failures are not kept.
  common::Result<std::string> extractDocument(const std::string& path, std::string_view name,
                                              std::stop_token stop = {});

  // Texts kept now.
  size_t size() const;

 private:
  // What tells one file from another at the same path.
  struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;
  };
  struct Entry {
    FileStamp stamp;
    std::string text;
    std::list<std::string>::iterator used;  // its place in `recent_`
  };

  void keep(const std::string& key, const FileStamp& stamp, const std::string& text) EXCLUDES(mu_);

  const DocumentReader& reader_;
  const size_t maxBytes_;
  mutable common::Mutex mu_;
  size_t bytes_ GUARDED_BY(mu_) = 0;
  std::list<std::string> recent_ GUARDED_BY(mu_);  // keys, the most recently used first
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mu_);
};

}  // namespace kesto::documents
