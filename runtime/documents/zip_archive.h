// Reading ZIP archives: entries by name in archive order, each opened as a
// stream of decompressed bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

struct zip;
struct zip_file;

namespace kesto::documents {

// A source of bytes read in pieces.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Up to `size` bytes into `buffer`; 0 at the end.
  virtual common::Result<size_t> read(char* buffer, size_t size) = 0;
};

// One open entry; closed with the object.
class ZipEntry : public ByteReader {
 public:
  explicit ZipEntry(zip_file* file) : file_(file) {}
  ZipEntry(ZipEntry&& other) noexcept;
  ZipEntry& operator=(ZipEntry&&) = delete;
  ~ZipEntry() override;
  common::Result<size_t> read(char* buffer, size_t size) override;

 private:
  zip_file* file_;
};

class ZipArchive {
 public:
  // Opens the archive at `path` read-only.
  static common::Result<ZipArchive> open(const std::string& path);
  // Opens an archive held in memory; `bytes` must outlive the archive.
  static common::Result<ZipArchive> openBytes(std::string_view bytes);

  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&&) = delete;
  ~ZipArchive();

  // Entry names as stored, in archive order.
  const std::vector<std::string>& names() const { return names_; }
  // The first entry, in archive order, named exactly `name`.
  std::optional<size_t> find(std::string_view name) const;
  common::Result<ZipEntry> openEntry(size_t index) const;

 private:
  explicit ZipArchive(zip* archive);

  zip* archive_;
  std::vector<std::string> names_;
};

}  // namespace kesto::documents
