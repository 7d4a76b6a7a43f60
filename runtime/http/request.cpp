/*
 * Keeps header fields in insertion order and finds names by a linear scan with ASCII case folding;
 * readBody builds on readBodyPieces, pulling the body through a 16 KiB stack buffer until a read
 * gives zero.
 */
#include "http/request.h"

#include "common/utf8.h"

namespace kesto::http {

std::string_view Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (common::equalFoldASCII(k, name)) return v;
  }
  return {};
}

bool Headers::has(std::string_view name) const {
  for (const auto& field : fields_) {
    if (common::equalFoldASCII(field.first, name)) return true;
  }
  return false;
}

void Headers::set(std::string name, std::string value) {
  // Drops every earlier field of this name, whatever its case, so exactly one remains.
  remove(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return common::equalFoldASCII(f.first, name); });
}

common::Result<std::string> Request::readBody(size_t limit) {
  std::string body;
  const common::Status s =
      readBodyPieces(limit, [&](const BodyPieceReader& read) -> common::Status {
        char piece[16 * 1024];
        for (;;) {
          const common::Result<size_t> got = read(piece, sizeof piece);
          // A failed read ends the consumer with its error, and readBody returns that error
          // instead of the partial body.
          if (!got) return got.error();
          if (*got == 0) return common::Ok();
          body.append(piece, *got);
        }
      });
  if (!s) return s.error();
  return body;
}

std::string_view Request::pathValue(std::string_view name) const {
  auto it = pathValues_.find(name);
  return it == pathValues_.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace kesto::http
