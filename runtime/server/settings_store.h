// The one setting the user can change: the context size, kept in memory and
// in "settings.json".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/json_record_reader.h"
#include "common/json_writer.h"
#include "common/mutex.h"
#include "common/result.h"

namespace kesto::server {

struct runtimeSettings {
  int64_t ContextLength = 32768;
};
void writeValue(common::json::Writer& w, const runtimeSettings& s);
// The settings file and the settings update both read these fields.
void describeFields(base::json::RecordFields& f, runtimeSettings& out);

// 8K, 16K, 32K and 64K.
bool isAllowedContextLength(int64_t size);

class settingsStore {
 public:
  // Loads the file; a missing or unreadable-as-settings file means the default.
  // Any other read failure is returned.
  static common::Result<std::unique_ptr<settingsStore>> open(std::string path);

  runtimeSettings get() const EXCLUDES(mu_);
  // Stores an allowed size durably, then in memory; memory keeps the old
  // size when the file cannot be written.
  common::Status set(int64_t contextLength) EXCLUDES(mu_);

 private:
  settingsStore(std::string path, runtimeSettings settings)
      : path_(std::move(path)), settings_(settings) {}

  mutable common::SharedMutex mu_;  // also held alone while the file is written
  const std::string path_;
  runtimeSettings settings_ GUARDED_BY(mu_);
};

inline common::Result<std::unique_ptr<settingsStore>> newSettingsStore(std::string path) {
  return settingsStore::open(std::move(path));
}

}  // namespace kesto::server
