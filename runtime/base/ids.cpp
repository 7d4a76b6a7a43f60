/*
 * Makes identifiers from 12 random bytes as hex, or from a nanosecond count when the random source
 * fails, and recognises both forms.
 */
#include "base/ids.h"

#include <openssl/rand.h>

#include <chrono>
#include <vector>

#include "common/hex.h"

namespace kesto::base {

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return {};
  return common::hexOf(raw);
}

std::string randomID() {
  std::string id = randomHex(12);
  if (!id.empty()) return id;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(ns.count());
}

bool isRuntimeID(std::string_view id) {
  if (id.empty() || id.size() > 24) return false;
  // Hex needs exactly 24 characters, the width of 12 bytes; an all-digit id passes at any length
  // up to 24.
  bool hex = id.size() == 24;
  bool decimal = true;
  for (char c : id) {
    const bool digit = c >= '0' && c <= '9';
    hex = hex && (digit || (c >= 'a' && c <= 'f'));
    decimal = decimal && digit;
  }
  return hex || decimal;
}

}  // namespace kesto::base
