// Standard base64 (RFC 4648 alphabet, "=" padding required). The decoder
// skips line feeds and carriage returns anywhere, as clients wrap long text;
// any other byte outside the alphabet, missing padding or data after the
// padding fails.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace common {

std::string base64Encode(std::string_view data);

// The decoded bytes; the error names the offset of the first bad byte.
Result<std::string> base64Decode(std::string_view text);

// The decoded length of `text` if it decodes, without decoding it.
size_t base64DecodedSizeHint(std::string_view text);

}  // namespace common
