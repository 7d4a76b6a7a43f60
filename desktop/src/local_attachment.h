// The record the page gets for a picked file.
#pragma once

#include <cstdint>
#include <string>

namespace kesto::desktop {

struct LocalAttachment {
  std::string name;        // the file's own name, as on disk
  std::string media_type;  // of the file's kind
  uint64_t size = 0;       // bytes
  std::string data;        // the content in standard base64 with padding

  bool operator==(const LocalAttachment&) const = default;
};

// Compact JSON with the keys in the record's order.
std::string to_json(const LocalAttachment& attachment);

}  // namespace kesto::desktop
