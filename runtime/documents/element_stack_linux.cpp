/*
 * Keeps the element stack in anonymous pages mapped with mmap, grows them by doubling with mremap,
 * and unmaps them in the destructor. Each name is stored followed by its length as a 4-byte
 * unsigned value, so top reads the length from the end and steps back over the name: pushing "w:p"
 * takes 7 bytes.
 */
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "documents/element_stack.h"

namespace kesto::documents {
namespace {

constexpr size_t kFirstMapping = size_t{64} * 1024;
using Length = uint32_t;

}  // namespace

ElementStack::~ElementStack() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
}

// Starting from 64 KiB, the size doubles until the request fits: a request of 70000 bytes maps
// 131072. mremap may move the pages, so a view returned by top() must not be kept across a push
// that grows the mapping.
bool ElementStack::reserve(size_t bytes) {
  if (bytes <= mapped_) return true;
  size_t size = mapped_ == 0 ? kFirstMapping : mapped_;
  while (size < bytes) size *= 2;
  // Growing moves the pages instead of copying them.
  void* grown = data_ == nullptr ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : ::mremap(data_, mapped_, size, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return false;
  data_ = static_cast<char*>(grown);
  mapped_ = size;
  return true;
}

bool ElementStack::push(std::string_view name) {
  // memcpy is used because the length follows a name of any size and so need not be aligned.
  if (name.size() > UINT32_MAX || !reserve(used_ + name.size() + sizeof(Length))) return false;
  std::memcpy(data_ + used_, name.data(), name.size());
  const auto length = static_cast<Length>(name.size());
  std::memcpy(data_ + used_ + name.size(), &length, sizeof length);
  used_ += name.size() + sizeof length;
  return true;
}

std::string_view ElementStack::top() const {
  Length length = 0;
  std::memcpy(&length, data_ + used_ - sizeof length, sizeof length);
  return {data_ + used_ - sizeof length - length, length};
}

void ElementStack::pop() { used_ -= top().size() + sizeof(Length); }

}  // namespace kesto::documents
