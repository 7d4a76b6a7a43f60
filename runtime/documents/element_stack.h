// The names of the open elements of an XML part, innermost last. A deeply
// nested part holds millions of them; they are kept one after another, each
// with its length, in pages mapped for this stack alone, so that what it
// took goes back to the system as soon as the part has been read, however
// the allocator would have kept it.
#pragma once

#include <cstddef>
#include <string_view>

namespace kesto::documents {

class ElementStack {
 public:
  ElementStack() = default;
  ~ElementStack();
  ElementStack(const ElementStack&) = delete;
  ElementStack& operator=(const ElementStack&) = delete;

  // False when no memory was left for it.
  bool push(std::string_view name);
  bool empty() const { return used_ == 0; }
  // The innermost open element; the stack must not be empty.
  std::string_view top() const;
  void pop();

 private:
  bool reserve(size_t bytes);

  char* data_ = nullptr;
  size_t mapped_ = 0;
  size_t used_ = 0;
};

}  // namespace kesto::documents
