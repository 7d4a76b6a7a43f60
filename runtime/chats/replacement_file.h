// The next "chats.json", written beside the current one and put in its place
// once it is on disk. Besides bytes handed to it, it takes ranges of the file
// it replaces, copied inside the kernel: a save rewrites the whole file, but
// what did not change since the last save is already there in the file's
// form and need not be encoded or copied through the store's memory again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_descriptor.h"
#include "common/result.h"

namespace kesto::chats {

class ReplacementFile {
 public:
  // Creates the folder of `path` with its parents (0700) and "<path>.tmp",
  // created or emptied (0600).
  static common::Result<ReplacementFile> create(const std::string& path);

  common::Status write(std::string_view bytes);
  // Appends `length` bytes of `from`, starting at `offset`; a failure when
  // `from` cannot be read or ends before them.
  common::Status copy(int from, uint64_t offset, uint64_t length);
  // The bytes written and copied so far.
  uint64_t size() const { return size_; }

  // fsync, rename over `path`, fsync of the folder: power loss leaves the old
  // file or the new one. Gives the new file's descriptor, open for reading.
  common::Result<common::FileDescriptor> commit();

 private:
  ReplacementFile(std::string path, common::FileDescriptor fd)
      : path_(std::move(path)), tmp_(path_ + ".tmp"), fd_(std::move(fd)) {}
  common::Status copyThroughMemory(int from, uint64_t offset, uint64_t length);

  std::string path_;
  std::string tmp_;
  common::FileDescriptor fd_;
  uint64_t size_ = 0;
  bool inKernel_ = true;  // until the file system refuses such copies
  std::vector<char> bounce_;
};

}  // namespace kesto::chats
