/*
 * Builds a scratch tree in /tmp: a file, a link to it, a bundled engine, an empty engine folder
 * and a folder named like the engine. It then checks findEngine's order of preference on each
 * pairing of variable and resource folder.
 */
#include "src/engine_lookup.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace kesto::desktop {
namespace {

namespace fs = std::filesystem;

TEST(EngineLookup, VariableThenResourceFolder) {
  // mkdtemp replaces the X's in place, so pattern then holds the created directory's path.
  char pattern[] = "/tmp/kesto-engine-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string own = dir + "/own-llama-server";
  // The temporary stream writes and closes by the end of the statement.
  std::ofstream(own) << "#!/bin/sh\n";
  fs::create_symlink(own, dir + "/link-to-own");
  fs::create_directories(dir + "/with/engine");
  std::ofstream(dir + "/with/engine/llama-server") << "#!/bin/sh\n";
  fs::create_directories(dir + "/without/engine");
  // A directory at the bundled path, which must not count as the engine.
  fs::create_directories(dir + "/folder-named/engine/llama-server");

  const std::string bundled = dir + "/with/engine/llama-server";
  struct Case {
    std::string label;
    std::optional<std::string> variable;
    std::optional<std::string> resources;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"variable names a file", own, dir + "/with", own},
      {"variable is a link to a file", dir + "/link-to-own", dir + "/with", dir + "/link-to-own"},
      {"variable names a folder", dir, dir + "/with", bundled},
      {"variable names nothing", dir + "/missing", dir + "/with", bundled},
      {"variable empty", "", dir + "/with", bundled},
      {"no variable", std::nullopt, dir + "/with", bundled},
      {"folder without engine", dir + "/missing", dir + "/without", std::nullopt},
      {"engine path is a folder", std::nullopt, dir + "/folder-named", std::nullopt},
      {"no resource folder", std::nullopt, std::nullopt, std::nullopt},
      {"no resource folder, file variable", own, std::nullopt, own},
  };
  for (const Case& c : cases) EXPECT_EQ(findEngine(c.variable, c.resources), c.found) << c.label;
  // Reached even after failed expectations, but not when the ASSERT above returns early.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kesto::desktop
