// A text built up in blocks of fresh pages, each given back to the system as
// soon as it has been copied into the finished string. A string that grows
// holds its old room and its new one at once, twice the text at the end; a
// text built here costs itself and one block.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kesto::base {

class BlockText {
 public:
  void append(const char* data, size_t size);
  size_t size() const { return size_; }
  // The text as one string, of exactly its size; this is left empty.
  std::string take();

 private:
  struct Unmap {
    void operator()(char* block) const;
  };
  std::vector<std::unique_ptr<char, Unmap>> blocks_;
  size_t size_ = 0;
};

}  // namespace kesto::base
