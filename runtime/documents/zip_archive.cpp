/*
 * Wraps libzip for read-only access. ZipArchive opens an archive from a path or from bytes in
 * memory, copies every entry's raw name once when it is built, and finds an entry by a linear
 * search over those names. openEntry gives a ZipEntry, a ByteReader over that entry's decompressed
 * bytes. Each wrapper owns its libzip handle and releases it in its destructor; a moved-from
 * object is left holding null, so the handle is released once. Every libzip failure becomes an
 * InvalidArgument error whose text starts with "zip: ".
 */
#include "documents/zip_archive.h"

#include <zip.h>

namespace kesto::documents {
namespace {

// Turns a libzip error code into a message through a temporary zip_error_t, which must be
// finalised after its text is copied.
common::Error zipError(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = std::string("zip: ") + zip_error_strerror(&error);
  zip_error_fini(&error);
  return common::InvalidArgument(text);
}

// Reads the text of an error the caller owns and leaves it alone; the caller finalises it.
common::Error zipError(zip_error_t* error) {
  return common::InvalidArgument(std::string("zip: ") + zip_error_strerror(error));
}

}  // namespace

// The moved-from entry keeps null, so only one destructor closes the file.
ZipEntry::ZipEntry(ZipEntry&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }

ZipEntry::~ZipEntry() {
  if (file_ != nullptr) zip_fclose(file_);
}

common::Result<size_t> ZipEntry::read(char* buffer, size_t size) {
  const zip_int64_t n = zip_fread(file_, buffer, size);
  // zip_fread gives a negative count on failure, and the file's own error then supplies the
  // message.
  if (n < 0) return zipError(zip_file_get_error(file_));
  return static_cast<size_t>(n);
}

ZipArchive::ZipArchive(zip* archive) : archive_(archive) {
  // A negative count reserves nothing and the loop does not run, leaving no names.
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  names_.reserve(count > 0 ? static_cast<size_t>(count) : 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    // Raw names: entry names are compared byte for byte, never re-encoded.
    const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    // A missing name is kept as an empty string, so that each position in names_ stays the entry's
    // index for openEntry.
    names_.emplace_back(name != nullptr ? name : "");
  }
}

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : archive_(other.archive_), names_(std::move(other.names_)) {
  other.archive_ = nullptr;
}

ZipArchive::~ZipArchive() {
  // zip_discard closes without writing anything back, which matches the read-only opens.
  if (archive_ != nullptr) zip_discard(archive_);
}

common::Result<ZipArchive> ZipArchive::open(const std::string& path) {
  int code = 0;
  zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive == nullptr) return zipError(code);
  return ZipArchive(archive);
}

common::Result<ZipArchive> ZipArchive::openBytes(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The final 0 leaves the bytes with the caller, who must keep them alive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    common::Error e = zipError(&error);
    zip_error_fini(&error);
    return e;
  }
  zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // The failed open did not take the source, so it is freed here.
    zip_source_free(source);
    common::Error e = zipError(&error);
    zip_error_fini(&error);
    return e;
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

std::optional<size_t> ZipArchive::find(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    // Names are compared byte for byte; when names repeat, the first match wins.
    if (names_[i] == name) return i;
  }
  return std::nullopt;
}

common::Result<ZipEntry> ZipArchive::openEntry(size_t index) const {
  zip_file* file = zip_fopen_index(archive_, index, 0);
  if (file == nullptr) return zipError(zip_get_error(archive_));
  return ZipEntry(file);
}

}  // namespace kesto::documents
