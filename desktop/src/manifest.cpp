#include "manifest.h"

namespace kesto::desktop {

framework::Context makeContext(const framework::AssetTable& assets) {
  framework::Context context;
  context.product_name = kProductName;
  context.version = kVersion;
  context.identifier = kIdentifier;

  framework::WindowConfig main;
  main.label = kMainWindowLabel;
  main.url = kMainWindowUrl;
  main.title = kMainWindowTitle;
  main.width = kMainWindowWidth;
  main.height = kMainWindowHeight;
  main.min_width = kMainWindowMinWidth;
  main.min_height = kMainWindowMinHeight;
  context.windows.push_back(main);

  context.security_policy = kSecurityPolicy;
  context.asset_scheme = kAssetScheme;
  context.assets = &assets;
#ifdef KESTO_DEV_BUILD
  context.dev_url = std::string(kDevUrl);
#endif

  framework::Capability capability;
  capability.identifier = kCapabilityIdentifier;
  capability.windows.emplace_back(kMainWindowLabel);
  for (auto p : kMainPermissions) capability.permissions.emplace_back(p);
  context.capabilities.push_back(capability);
  return context;
}

}  // namespace kesto::desktop
