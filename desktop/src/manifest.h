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

// The page's origin is kesto://localhost.
inline constexpr std::string_view kAssetScheme = "kesto";

inline constexpr std::string_view kSecurityPolicy =
    "default-src 'self'; "
    "connect-src 'self' http://127.0.0.1:* ipc: http://ipc.localhost; "
    "img-src 'self' asset: data: blob:; "
    "style-src 'self' 'unsafe-inline'; "
    "script-src 'self'";

// Build settings: a development build loads the page from its development
// server; otherwise the page's build output, relative to desktop/, is embedded.
inline constexpr std::string_view kDevUrl = "http://127.0.0.1:1438/";
inline constexpr std::string_view kFrontendDist = "../dist";

// Bundle settings.
inline constexpr std::array<std::string_view, 3> kIcons = {"icons/icon.icns", "icons/icon.ico",
                                                           "icons/icon.png"};
inline constexpr std::string_view kExternalBinary = "binaries/kesto-runtime";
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
// Windows only: the installer runs with a progress window and asks nothing.
inline constexpr std::string_view kUpdaterWindowsInstallMode = "passive";

// Package information.
inline constexpr std::string_view kPackageName = "Kesto";
inline constexpr std::string_view kPackageVersion = "0.1.1";
inline constexpr std::string_view kPackageAuthors = "Mirel";
inline constexpr std::string_view kPackageDescription = "Kesto离线 AI 助手";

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
