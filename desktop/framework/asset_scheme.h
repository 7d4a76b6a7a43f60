// Serves the embedded page under SCHEME://localhost/: a secure, CORS-enabled
// custom scheme, so the page gets a real origin and a secure context.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "framework/assets.h"

namespace framework {

// Registers the scheme on the web context. HTML documents carry the policy
// with the table's script hashes in their Content-Security-Policy header.
void registerAssetScheme(WebKitWebContext* context, const std::string& scheme,
                         const AssetTable& table, std::string policy);

}  // namespace framework
