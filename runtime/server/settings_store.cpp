/*
 * Keeps the context-length setting in memory behind a reader-writer lock and on disk as a JSON
 * file. open reads the file once, and get reads from memory. set writes the file before changing
 * memory.
 */
#include "server/settings_store.h"

#include "common/files.h"

namespace kesto::server {

void writeValue(common::json::Writer& w, const runtimeSettings& s) {
  w.beginObject();
  w.key("context_length");
  w.integer(s.ContextLength);
  w.endObject();
}

void describeFields(base::json::RecordFields& f, runtimeSettings& out) {
  f.field("context_length", out.ContextLength);
}

bool isAllowedContextLength(int64_t size) {
  return size == 8192 || size == 16384 || size == 32768 || size == 65536;
}

common::Result<std::unique_ptr<settingsStore>> settingsStore::open(std::string path) {
  runtimeSettings settings;
  auto data = common::readFile(path);
  if (!data) {
    // A missing file means default settings; any other read error fails open.
    if (!data.error().is(common::ErrorKind::kNotFound)) return data.error();
  } else {
    // A file that is not our record, or holds another size, means the default
    // and stays as it is until the next change.
    runtimeSettings read{0};
    // For example, a stored 4096 is not allowed, so the default is kept.
    if (base::json::readDocument(*data, read).ok() && isAllowedContextLength(read.ContextLength)) {
      settings = read;
    }
  }
  return std::unique_ptr<settingsStore>(new settingsStore(std::move(path), settings));
}

runtimeSettings settingsStore::get() const {
  common::ReaderLock lock(mu_);
  return settings_;
}

common::Status settingsStore::set(int64_t contextLength) {
  if (!isAllowedContextLength(contextLength)) {
    return common::InvalidArgument("invalid argument");
  }
  // The writer lock is held across the file write, so two calls cannot interleave. Memory changes
  // only after a successful write, so a failed save keeps the old value.
  common::WriterLock lock(mu_);
  const runtimeSettings next{contextLength};
  if (common::Status s = common::writeFileAtomic(path_, common::json::encode(next)); !s) return s;
  settings_ = next;
  return common::Ok();
}

}  // namespace kesto::server
