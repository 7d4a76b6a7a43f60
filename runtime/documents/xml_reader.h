// A strict XML tokenizer over a byte stream, for the parts of Office
// documents. Element and attribute names are given as their local names
// (the part after a prefix), so a part reads the same whatever prefixes its
// namespaces were given; character data comes with entities and character
// references decoded. What it holds while it reads is bounded by the part's
// own size, whatever its nesting: the open elements are kept as their names
// alone.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "documents/read_budget.h"
#include "documents/zip_archive.h"

namespace kesto::documents {

// The attributes of a start element, as written and decoded.
class XmlAttributes {
 public:
  using List = std::vector<std::pair<std::string_view, std::string_view>>;
  explicit XmlAttributes(const List& list) : list_(list) {}
  // Calls f(localName, value) for each attribute in document order.
  template <typename F>
  void forEach(F&& f) const {
    for (const auto& [name, value] : list_) f(localXmlName(name), value);
  }
  static std::string_view localXmlName(std::string_view name);

 private:
  const List& list_;
};

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void startElement(std::string_view name, const XmlAttributes& attributes) = 0;
  virtual void endElement(std::string_view name) = 0;
  virtual void characters(std::string_view text) = 0;
  // True once the handler needs no more tokens; reading then ends as at the
  // end of the input.
  virtual bool satisfied() const { return false; }
};

// Reads at most `limit` bytes of `input` and hands its tokens to `handler`.
// Fails on a read failure and on malformed XML (input cut by the limit
// included). A document type declaration is passed over unread, so the
// entities it declares are never defined, let alone expanded: a reference
// to one fails as any unknown entity does. Anything after the root element
// ends the input instead of failing it. Tokens seen before a failure have
// been handed on.
common::Status readXml(ByteReader& input, size_t limit, XmlHandler& handler);
// The same, with every byte read taken from `budget`: fails with the
// budget's error once it runs out or is stopped.
common::Status readXml(ByteReader& input, size_t limit, XmlHandler& handler, ReadBudget& budget);

}  // namespace kesto::documents
