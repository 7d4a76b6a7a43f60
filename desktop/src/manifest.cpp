/*
 * Fills a framework context from the manifest constants: the product's identity, one main window,
 * the confirm dialog's buttons, the policy and asset scheme, and one capability for that window's
 * permissions.
 */
#include "manifest.h"

namespace kesto::desktop {

framework::Context makeContext(const framework::AssetTable& assets) {
  framework::Context context;
  context.productName = kProductName;
  context.version = kVersion;
  context.identifier = kIdentifier;

  framework::WindowConfig main;
  main.label = kMainWindowLabel;
  main.url = kMainWindowUrl;
  main.title = kMainWindowTitle;
  main.width = kMainWindowWidth;
  main.height = kMainWindowHeight;
  main.minWidth = kMainWindowMinWidth;
  main.minHeight = kMainWindowMinHeight;
  context.windows.push_back(main);

  context.confirmButtons = {std::string(kConfirmCancel), std::string(kConfirmOk)};
  context.securityPolicy = kSecurityPolicy;
  context.assetScheme = kAssetScheme;
  // Only the address is kept, so the asset table must outlive the returned context.
  context.assets = &assets;
#ifdef KESTO_DEV_BUILD
  // Set only in development builds; otherwise devUrl keeps its default value.
  context.devUrl = std::string(kDevUrl);
#endif

  framework::Capability capability;
  capability.identifier = kCapabilityIdentifier;
  // The capability names its window with the same label constant as main.label, so the two stay in
  // step.
  capability.windows.emplace_back(kMainWindowLabel);
  for (auto p : kMainPermissions) capability.permissions.emplace_back(p);
  context.capabilities.push_back(capability);
  return context;
}

}  // namespace kesto::desktop
