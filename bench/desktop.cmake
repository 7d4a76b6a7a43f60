# Desktop start-up: the framework against a bare WebKitGTK program.
if(TARGET framework)
  add_executable(desktop_bare_webview desktop_bare_webview.cpp)
  target_link_libraries(desktop_bare_webview PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
  add_executable(desktop_framework_app desktop_framework_app.cpp)
  target_link_libraries(desktop_framework_app PRIVATE framework)
  framework_asset_table(desktop_framework_app
    ${PROJECT_SOURCE_DIR}/desktop/framework/testing/dist bench::pageAssets)
  set_target_properties(desktop_bare_webview desktop_framework_app PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-desktop)
endif()
