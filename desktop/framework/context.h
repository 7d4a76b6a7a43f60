// What an application is built from: its constants, its windows, its
// security policy and capabilities, and its embedded page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/assets.h"

namespace framework {

struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // an asset path under the page's origin
  std::string title;
  int width = 800;
  int height = 600;
  int minWidth = 0;  // 0: no minimum
  int minHeight = 0;
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
};

// Which permission sets the windows of the given labels hold, as
// "PLUGIN:default" (the app plugin's commands belong to "core:default").
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

// The buttons of the dialog that answers the page's confirm(), in the page's
// language; the dialog is titled with the product name.
struct ConfirmButtons {
  std::string cancel = "Cancel";
  std::string ok = "OK";
};

struct Context {
  std::string productName;
  std::string version;
  std::string identifier;  // reverse-domain; the unique instance name and data folder
  std::vector<WindowConfig> windows;
  std::string securityPolicy;  // applied to every HTML document of the page
  // The custom scheme the page is served from: its origin is SCHEME://localhost.
  std::string assetScheme;
  const AssetTable* assets = nullptr;
  // When set, windows load the page from this address instead of the assets.
  std::optional<std::string> devUrl;
  std::vector<Capability> capabilities;
  ConfirmButtons confirmButtons;
};

}  // namespace framework
