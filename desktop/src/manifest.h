// Kesto's application manifest: every setting of the desktop program as
// constants, read once at start to build the framework's context.
#pragma once

#include <array>
#include <string_view>

#include "framework/context.h"

namespace kesto::desktop {

inline constexpr std::string_view kProductName = "Kesto";
inline constexpr std::string_view kVersion = "0.1.1";
inline constexpr std::string_view kIdentifier = "life.mirel.kesto";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowUrl = "index.html";
inline constexpr std::string_view kMainWindowTitle = "Kesto · 放心问，只在本机答";
inline constexpr int kMainWindowWidth = 1180;
inline constexpr int kMainWindowHeight = 780;
inline constexpr int kMainWindowMinWidth = 900;
inline constexpr int kMainWindowMinHeight = 620;

// The buttons of the dialog that asks the page's questions (confirm()), in
// the page's language; the dialog is titled with the product name.
inline constexpr std::string_view kConfirmCancel = "取消";
inline constexpr std::string_view kConfirmOk = "确定";

// The page's origin is kesto://localhost.
inline constexpr std::string_view kAssetScheme = "kesto";

inline constexpr std::string_view kSecurityPolicy =
    "default-src 'self'; "
    "connect-src 'self' http://127.0.0.1:* ipc: http://ipc.localhost; "
    "img-src 'self' asset: data: blob:; "
    "style-src 'self' 'unsafe-inline'; "
    "script-src 'self'";

// A development build loads the page from its development server; otherwise
// the page's build output (dist/, which the build embeds) is served.
inline constexpr std::string_view kDevUrl = "http://127.0.0.1:1438/";

// Bundle settings: the icons the package holds, relative to desktop/ (which
// scripts/make-dist installs), and the runtime program beside the desktop one.
inline constexpr std::array<std::string_view, 1> kIcons = {"icons/icon.png"};
inline constexpr std::string_view kSidecarName = "kesto-runtime";

// The updater plugin's settings; the placeholders are filled in by the updater.
inline constexpr std::string_view kUpdaterEndpoint =
    "https://mirel.life/api/v1/kesto/updater"
    "?target={{target}}-{{arch}}&current_version={{current_version}}";
// The update-signature public key: the base64 text of the minisign public-key
// file whose secret key signs Kesto's release packages (scripts/sign-update).
inline constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjE3NDFBMkM3RUVDNjUzMQpSV1F4WmV4K0xCcDBzWV"
    "B4dUxrd3V5QzJCY0dXNXdRUDM4V1dOZjc4cHlnYVUyM3F1cXJNdkphQwo=";
// The main window's capability: the core default set and the default sets
// of the opener, process and updater plugins. The dialog and child-process
// plugins are granted nothing: the program's own code drives them.
inline constexpr std::string_view kCapabilityIdentifier = "default";
inline constexpr std::array<std::string_view, 4> kMainPermissions = {
    "core:default", "opener:default", "process:default", "updater:default"};

// The framework's context from these constants and the embedded page.
framework::Context makeContext(const framework::AssetTable& assets);

// The page's build output embedded at build time (a placeholder page when
// the page was not built).
const framework::AssetTable& embeddedAssets();

}  // namespace kesto::desktop
