// A strict XML tokenizer over a byte stream, for the parts of Office
// documents. Element and attribute names are given as their local names
// (the part after a prefix), so a part reads the same whatever prefixes its
// namespaces were given; character data comes with entities and character
// references decoded.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "documents/read_budget.h"
#include "documents/zip_archive.h"

namespace kesto::documents {

// The attributes of a start element.
class XmlAttributes {
 public:
  explicit XmlAttributes(const char** raw) : raw_(raw) {}
  // Calls f(localName, value) for each attribute in document order.
  template <typename F>
  void forEach(F&& f) const {
    for (const char** a = raw_; a[0] != nullptr; a += 2)
      f(localXmlName(a[0]), std::string_view(a[1]));
  }
  static std::string_view localXmlName(std::string_view name);

 private:
  const char** raw_;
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
// Fails on a read failure, on malformed XML (input cut by the limit
// included) and on any entity declaration: nothing is ever expanded, so a
// part cannot grow by entity definitions. Anything after the root element
// ends the input instead of failing it. Tokens seen before a failure have
// been handed on.
base::Status readXml(ByteReader& input, size_t limit, XmlHandler& handler);
// The same, with every byte read taken from `budget`: fails with the
// budget's error once it runs out or is stopped.
base::Status readXml(ByteReader& input, size_t limit, XmlHandler& handler, ReadBudget& budget);

}  // namespace kesto::documents
