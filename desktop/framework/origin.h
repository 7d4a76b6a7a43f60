// Origins and address kinds, for the navigation lock and the bridge.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace framework {

// "scheme://host[:port]" of an absolute address, lower-cased; "" when it has none.
std::string originOf(std::string_view url);

bool isAllowedOrigin(std::string_view url, const std::vector<std::string>& origins);

// http, https, mailto and tel without control characters: the addresses the
// system's handlers may open.
bool isExternalAddress(std::string_view url);

}  // namespace framework
