/*
 * Writes a picked file's record as compact JSON, with size as an unsigned JSON number and data as
 * the base64 string.
 */
#include "src/local_attachment.h"

#include "common/json_writer.h"

namespace kesto::desktop {

std::string to_json(const LocalAttachment& attachment) {
  std::string out;
  common::json::Writer w(out);
  w.beginObject();
  w.key("name");
  w.string(attachment.name);
  w.key("media_type");
  w.string(attachment.media_type);
  w.key("size");
  w.unsignedInteger(attachment.size);
  w.key("data");
  w.string(attachment.data);
  w.endObject();
  return out;
}

}  // namespace kesto::desktop
