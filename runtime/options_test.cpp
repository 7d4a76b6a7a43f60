/*
 * Checks parseOptions against fixed defaults for each accepted form, for help, and for the three
 * errors with their exact usage text. It also checks envOr and defaultHome by setting and
 * unsetting real process environment variables. Because of this, the environment test changes HOME
 * and XDG_CONFIG_HOME for the whole process.
 */
#include "options.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace kesto::runtime {
namespace {

// The fields are listen, home and llamaServer in declaration order. The empty llamaServer is why
// the expected usage shows no default for -llama-server.
const RuntimeOptions kDefaults{"127.0.0.1:11588", "/home/u/.config/Kesto", ""};

TEST(Options, ParsesEveryForm) {
  struct Case {
    std::vector<std::string> args;
    RuntimeOptions want;
  } cases[] = {
      {{}, kDefaults},
      {{"--listen", "127.0.0.1:9"}, {"127.0.0.1:9", kDefaults.home, ""}},
      {{"-listen=127.0.0.1:9"}, {"127.0.0.1:9", kDefaults.home, ""}},
      {{"--home=/d", "-llama-server", "/bin/ls"}, {kDefaults.listen, "/d", "/bin/ls"}},
      {{"--listen="}, {"", kDefaults.home, ""}},
      // Parsing ends at the first non-option and after a lone "--".
      {{"extra", "--home", "/d"}, kDefaults},
      {{"--", "--home", "/d"}, kDefaults},
      {{"-home", "/d", "-", "--listen", "x"}, {kDefaults.listen, "/d", ""}},
  };
  // Every case must parse through, with exitCode -1, and must match all three fields.
  for (const auto& c : cases) {
    const ParseOutcome out = parseOptions(c.args, kDefaults);
    EXPECT_EQ(out.exitCode, -1);
    EXPECT_EQ(out.options.listen, c.want.listen);
    EXPECT_EQ(out.options.home, c.want.home);
    EXPECT_EQ(out.options.llamaServer, c.want.llamaServer);
  }
}

TEST(Options, HelpAndProblemsExit) {
  // Options appear in kOptions order with their non-empty defaults quoted. Each error message is
  // placed before this text.
  const std::string usage =
      "Usage of kesto-runtime:\n"
      "  -home string\n    \truntime data directory (default \"/home/u/.config/Kesto\")\n"
      "  -listen string\n    \truntime listen address (default \"127.0.0.1:11588\")\n"
      "  -llama-server string\n    \tpath to llama-server\n";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string output;
  } cases[] = {
      {{"-h"}, 0, usage},
      {{"--help"}, 0, usage},
      {{"--port", "1"}, 2, "flag provided but not defined: -port\n" + usage},
      {{"--listen"}, 2, "flag needs an argument: -listen\n" + usage},
      {{"---home", "x"}, 2, "bad flag syntax: ---home\n" + usage},
  };
  for (const auto& c : cases) {
    const ParseOutcome out = parseOptions(c.args, kDefaults);
    // Tags each failure with the case's first argument, since the table has no case names.
    EXPECT_EQ(out.exitCode, c.exitCode) << c.args[0];
    EXPECT_EQ(out.output, c.output) << c.args[0];
  }
}

TEST(Options, EnvironmentDefaults) {
  // An empty value must read as unset.
  setenv("KESTO_TEST_EMPTY", "", 1);
  EXPECT_EQ(envOr("KESTO_TEST_EMPTY", "fallback"), "fallback");
  EXPECT_EQ(envOr("KESTO_TEST_UNSET_VARIABLE", "fallback"), "fallback");
  setenv("KESTO_TEST_SET", "value", 1);
  EXPECT_EQ(envOr("KESTO_TEST_SET", "fallback"), "value");

  const char* home = std::getenv("HOME");
  const std::string savedHome = home == nullptr ? "" : home;
  setenv("XDG_CONFIG_HOME", "/xdg", 1);
  EXPECT_EQ(defaultHome(), "/xdg/Kesto");
  // Shows that a relative value yields ".kesto" even though HOME may still be set here.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(defaultHome(), ".kesto");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(defaultHome(), "/home/u/.config/Kesto");
  unsetenv("HOME");
  EXPECT_EQ(defaultHome(), ".kesto");
  // HOME is restored only if it had a non-empty value, and XDG_CONFIG_HOME is left unset.
  if (!savedHome.empty()) setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace kesto::runtime
