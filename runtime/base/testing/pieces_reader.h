// A reader for the piecewise JSON readers that hands over a text a few bytes
// at a time, as a body comes off a socket.
#pragma once

#include <algorithm>
#include <string_view>

#include "base/json_scanner.h"

namespace kesto::base::json::testing {

// Hands over `text` `piece` bytes at a time (fewer when the room is smaller).
inline ReadPiece piecesOf(std::string_view text, size_t piece) {
  return [text, piece, at = size_t{0}](char* into, size_t room) mutable -> common::Result<size_t> {
    const size_t n = std::min({piece, room, text.size() - at});
    std::copy_n(text.data() + at, n, into);
    at += n;
    return n;
  };
}

}  // namespace kesto::base::json::testing
