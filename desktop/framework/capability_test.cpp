/*
 * Checks that commands are admitted only through a granted permission set on a named window, and
 * that URLs yield lowercase origins and sort into external and non-external addresses.
 */
#include "framework/capability.h"

#include <gtest/gtest.h>

#include "framework/origin.h"
#include "framework/plugins/app_plugin.h"
#include "framework/plugins/dialog_plugin.h"
#include "framework/plugins/opener_plugin.h"
#include "framework/plugins/process_plugin.h"

namespace framework {
namespace {

TEST(Capability, AdmitsOnlyGrantedSetsOnTheirWindows) {
  const std::vector<Capability> caps = {
      {"main", {"main"}, {"core:default", "opener:default", "process:default"}}};
  AppPlugin app;
  OpenerPlugin opener({});
  ProcessPlugin process;
  DialogPlugin dialog;
  struct Case {
    const Plugin* plugin;
    const char* window;
    const char* command;
    bool allowed;
  } cases[] = {
      {&app, "main", "version", true},
      {&app, "main", "name", true},
      {&opener, "main", "open_url", true},
      {&process, "main", "restart", true},
      {&process, "main", "exit", true},
      {&dialog, "main", "open", false},    // registered, never granted
      {&app, "other", "version", false},   // the capability names "main" only
      {&opener, "main", "reveal", false},  // not in the default set
  };
  // Dialog is denied because no capability grants its set. "other" is denied because the
  // capability names only "main". "reveal" is denied because it is not among the opener's default
  // commands.
  for (const Case& c : cases) {
    EXPECT_EQ(permits(caps, c.window, *c.plugin, c.command), c.allowed)
        << c.plugin->name() << "|" << c.command << " on " << c.window;
  }
  EXPECT_FALSE(permits({}, "main", app, "version"));
}

TEST(Origin, OriginsAndExternalAddresses) {
  struct Case {
    const char* url;
    const char* origin;
    bool external;
  } cases[] = {
      {"probe://localhost/index.html", "probe://localhost", false},
      {"PROBE://LocalHost/x", "probe://localhost", false},
      {"http://127.0.0.1:1438/", "http://127.0.0.1:1438", true},
      {"https://example.com/a?b#c", "https://example.com", true},
      {"mailto:a@example.com", "", true},
      {"tel:+123", "", true},
      {"file:///etc/hosts", "", false},
      {"javascript:alert(1)", "", false},
      {"data:text/html,x", "", false},
      {"not a url", "", false},
  };
  // mailto and tel have no host, so they have no origin, yet they still count as external. file,
  // javascript and data have neither.
  for (const Case& c : cases) {
    EXPECT_EQ(originOf(c.url), c.origin) << c.url;
    EXPECT_EQ(isExternalAddress(c.url), c.external) << c.url;
  }
  const std::vector<std::string> origins = {"probe://localhost"};
  EXPECT_TRUE(isAllowedOrigin("probe://localhost/chat", origins));
  EXPECT_FALSE(isAllowedOrigin("probe://other/chat", origins));
  // Origins are compared exactly, so another host, or a different scheme whose host merely
  // contains the name, is refused.
  EXPECT_FALSE(isAllowedOrigin("https://probe.localhost/", origins));
}

}  // namespace
}  // namespace framework
