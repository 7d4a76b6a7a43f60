#include "base/block_text.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kesto::base {
namespace {

// Mapped by this file itself: a block the allocator handed out would stay
// resident in its arena after being freed.
constexpr size_t kBlockBytes = size_t{1} << 20;

}  // namespace

void BlockText::Unmap::operator()(char* block) const { ::munmap(block, kBlockBytes); }

void BlockText::append(const char* data, size_t size) {
  while (size > 0) {
    const size_t used = size_ % kBlockBytes;
    if (used == 0 && size_ / kBlockBytes == blocks_.size()) {
      void* block =
          ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) throw std::bad_alloc();
      blocks_.emplace_back(static_cast<char*>(block));
    }
    const size_t taken = std::min(size, kBlockBytes - used);
    std::memcpy(blocks_.back().get() + used, data, taken);
    data += taken;
    size -= taken;
    size_ += taken;
  }
}

std::string BlockText::take() {
  std::string text;
  // Room made without being written: only the pages copied into become resident.
  text.reserve(size_);
  for (auto& block : blocks_) {
    text.append(block.get(), std::min(kBlockBytes, size_ - text.size()));
    block.reset();
  }
  blocks_.clear();
  size_ = 0;
  return text;
}

}  // namespace kesto::base
