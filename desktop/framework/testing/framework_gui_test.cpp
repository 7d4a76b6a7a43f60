// The framework as a user and its page meet it: a real window under Xvfb,
// the fixture page served from the asset table, commands over the bridge.
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/probe.h"
#include "testing/x11_window.h"

namespace framework::testing {
namespace {

using nlohmann::json;

// A query value as the page's URLSearchParams reads it back.
std::string encoded(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      ((out += '%') += kHex[c >> 4]) += kHex[c & 15];
    }
  }
  return out;
}

class GuiTest : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(home_); }

  // The JSON value of the probe's "report WHAT VALUE" line.
  static json reported(Probe& probe, const std::string& what) {
    const std::string line = probe.waitFor("report " + what + " ");
    if (line.empty()) return json("<the probe ended without reporting " + what + ">");
    return json::parse(line.substr(("report " + what + " ").size()));
  }

  static bool saw(const Probe& probe, const std::string& line) {
    const auto& lines = probe.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  std::string home_ = freshFolder();
};

TEST_F(GuiTest, WindowAsTheWindowManagerSeesIt) {
  Probe probe(uniqueId(), "index.html?case=idle", home_);
  ASSERT_EQ(reported(probe, "idle"), json(true));
  const SeenWindow seen = findWindow(probe.pid());
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.title, "Probe · 测试窗口");
  EXPECT_EQ(seen.width, 1180);
  EXPECT_EQ(seen.height, 780);
  EXPECT_EQ(seen.minWidth, 900);
  EXPECT_EQ(seen.minHeight, 620);
}

TEST_F(GuiTest, PageOriginPolicyAndCommands) {
  Probe probe(uniqueId(), "index.html", home_);
  const json r = reported(probe, "basics");
  const json ok = {{"ok", true}};
  struct Case {
    const char* key;
    json expected;
  } cases[] = {
      {"origin", "probe://localhost"},
      {"secure", true},
      {"inlineRan", true},  // the document's own inline script is hashed
      {"injectedRan", false},
      {"evalRan", false},
      {"echo", {{"ok", true}, {"value", {{"text", "你好"}, {"n", {1, 2}}}}}},
      {"noArgs", {{"ok", true}, {"value", json::object()}}},
      {"fail", {{"ok", false}, {"error", "出错了"}}},
      {"later", {{"ok", true}, {"value", "from a task"}}},
      {"caseDiffers", {{"ok", false}, {"error", "Command Echo not found"}}},
      {"trailingBlank", {{"ok", false}, {"error", "Command echo  not found"}}},
      {"version", {{"ok", true}, {"value", "1.2.3"}}},
      {"appName", {{"ok", true}, {"value", "Probe"}}},
      {"dialog", {{"ok", false}, {"error", "plugin:dialog|open not allowed on window \"main\""}}},
      {"noPlugin", {{"ok", false}, {"error", "Command plugin:nosuch|thing not found"}}},
      {"noCommand", {{"ok", false}, {"error", "Command plugin:opener|nothing not found"}}},
      {"badUrl", {{"ok", false}, {"error", "Not allowed to open url file:///etc/passwd"}}},
      {"lineFeed", {{"ok", false}, {"error", "Not allowed to open url https://example.com/a\nb"}}},
      {"streamed", {{"ok", true}, {"value", "sent"}}},
      {"messages", {{{"i", 1}}, {{"i", 2}}, {{"i", 3}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(r.value(c.key, json()), c.expected) << c.key;
  for (const auto& line : probe.lines()) EXPECT_FALSE(line.starts_with("opened ")) << line;
}

TEST_F(GuiTest, PathsWithoutAnAssetFallBack) {
  struct Case {
    const char* url;
    const char* title;
    const char* path;
  } cases[] = {
      {"about?case=route", "About", "/about"},
      {"about.html?case=route", "About", "/about.html"},
      {"chat/42?case=route", "Probe", "/chat/42"},
      {"models/?case=route", "Probe", "/models/"},
  };
  for (const Case& c : cases) {
    Probe probe(uniqueId(), c.url, home_);
    const json r = reported(probe, "route");
    EXPECT_EQ(r.value("title", ""), c.title) << c.url;
    EXPECT_EQ(r.value("path", ""), c.path) << c.url;
    // Each document's own inline script runs under its own hashes.
    const bool about = std::string(c.title) == "About";
    EXPECT_EQ(r.value(about ? "aboutInlineRan" : "inlineRan", false), true) << c.url;
  }
}

// A real click of the main button at a point of the window, as a user makes it.
void clickAt(const SeenWindow& window, int x, int y) {
  const std::string command = "xdotool mousemove --window " + std::to_string(window.id) +
                              " --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Only a link the user follows leaves the program, to the system's handler;
// what page script does by itself, a window.open even in a click, and a
// form's submission open nothing; the page stays where it is.
TEST_F(GuiTest, NavigationStaysOnThePageAndOnlyAUsersLinkGoesOutside) {
  struct Case {
    const char* how;
    const char* to;
    bool opened;
  } cases[] = {
      {"click", "https://example.com/elsewhere", true},
      {"click", "http://example.com/", true},
      {"click", "mailto:someone@example.com", true},
      {"click", "tel:+10000", true},
      {"click", "file:///etc/hosts", false},
      {"click", "data:text/html,<p>x</p>", false},
      {"clickOpens", "https://example.org/clicked-open", false},
      {"clickSubmits", "https://example.org/clicked-form", false},
      {"script", "https://example.org/script-click", false},
      {"location", "https://example.org/location", false},
      {"open", "https://example.org/new", false},
      {"open", "ftp://example.org/file", false},
      {"open", "probe://localhost/index.html?case=idle", false},
      {"refresh", "https://example.org/refresh", false},
      {"submit", "https://example.org/form", false},
  };
  for (const Case& c : cases) {
    const std::string url =
        std::string("index.html?case=navigate&how=") + c.how + "&to=" + encoded(c.to);
    Probe probe(uniqueId(), url, home_);
    ASSERT_EQ(reported(probe, "ready").value("to", ""), c.to);
    const SeenWindow window = findWindow(probe.pid());
    ASSERT_TRUE(window.found);
    clickAt(window, 200, 50);
    clickAt(window, 200, 250);
    // The page is still the one that was loaded: it answers.
    EXPECT_EQ(reported(probe, "stayed"), json("/" + url)) << c.how << " " << c.to;
    ASSERT_FALSE(probe.waitFor("opened https://sentinel.example/").empty()) << c.to;
    std::vector<std::string> opened;
    for (const auto& line : probe.lines()) {
      if (line.rfind("opened ", 0) == 0 && line != "opened https://sentinel.example/") {
        opened.push_back(line.substr(7));
      }
    }
    EXPECT_EQ(opened, c.opened ? std::vector<std::string>{c.to} : std::vector<std::string>{})
        << c.how << " " << c.to;
    EXPECT_FALSE(saw(probe, "report idle true")) << "a second window opened for " << c.to;
  }
  // A link to the page's own origin navigates inside the program.
  Probe probe(uniqueId(), "index.html?case=navigate&how=script&to=" + encoded("/about?case=idle"),
              home_);
  EXPECT_EQ(reported(probe, "idle"), json(true));
}

TEST_F(GuiTest, LinkHookOpensNewWindowLinksOutside) {
  struct Case {
    json row;
    json prevented;  // by the hook; null: the page handled the click first
    bool opened;
  } cases[] = {
      {{{"href", "https://a.example/blank"}, {"target", "_blank"}}, true, true},
      {{{"href", "https://a.example/ctrl"}, {"ctrl", true}}, true, true},
      {{{"href", "https://a.example/shift"}, {"shift", true}}, true, true},
      {{{"href", "mailto:a@a.example"}, {"target", "_blank"}}, true, true},
      {{{"href", "tel:+123"}, {"ctrl", true}}, true, true},
      {{{"href", "https://a.example/plain"}}, false, false},
      {{{"href", "file:///tmp/blank"}, {"target", "_blank"}}, false, false},
      {{{"href", "https://a.example/middle"}, {"target", "_blank"}, {"button", 1}}, false, false},
      {{{"href", "https://a.example/meta"}, {"target", "_blank"}, {"meta", true}}, false, false},
      {{{"href", "https://a.example/alt"}, {"target", "_blank"}, {"alt", true}}, false, false},
      {{{"href", "https://a.example/handled"}, {"target", "_blank"}, {"pageHandles", true}},
       nullptr,
       false},
  };
  json rows = json::array();
  for (const Case& c : cases) rows.push_back(c.row);
  Probe probe(uniqueId(), "index.html?case=links&rows=" + encoded(rows.dump()), home_);
  const json results = reported(probe, "links");
  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string href = cases[i].row["href"];
    EXPECT_EQ(results[i], cases[i].prevented) << href;
    EXPECT_EQ(saw(probe, "opened " + href), cases[i].opened) << href;
  }
}

// The page's confirm() is the application's own dialog, not the web view's:
// a second window, modal to the page's, titled with the application's name.
// Escape declines and Enter confirms; the page hears each answer and goes on.
TEST_F(GuiTest, ConfirmAsksInTheApplicationsOwnModalDialog) {
  Probe probe(uniqueId(), "index.html?case=confirm&question=" + encoded("删除模型“甲”？"), home_);
  for (const char* key : {"Escape", "Return"}) {
    ASSERT_FALSE(probe.waitFor("report asking ").empty()) << key;
    SeenWindow main, dialog;
    for (int i = 0; i < 200 && !dialog.found; ++i) {
      for (const SeenWindow& w : windowsOf(probe.pid())) {
        (w.title == "Probe · 测试窗口" ? main : dialog) = w;
      }
      if (!dialog.found) usleep(50'000);
    }
    ASSERT_TRUE(dialog.found) << key;
    ASSERT_TRUE(main.found) << key;
    EXPECT_EQ(dialog.title, "Probe");
    EXPECT_EQ(dialog.transientFor, main.id);
    EXPECT_TRUE(dialog.modal);
    // A key sent while the dialog still builds itself is lost; it is sent
    // again until the dialog has gone.
    const auto open = [&] {
      for (const SeenWindow& w : windowsOf(probe.pid())) {
        if (w.id == dialog.id) return true;
      }
      return false;
    };
    for (int attempt = 0; attempt < 20 && open(); ++attempt) {
      const std::string press =
          "xdotool windowfocus --sync " + std::to_string(dialog.id) + " key " + key;
      EXPECT_EQ(std::system(press.c_str()), 0) << press;
      for (int i = 0; i < 10 && open(); ++i) usleep(50'000);
    }
    EXPECT_FALSE(open()) << key;
  }
  EXPECT_EQ(reported(probe, "confirmed"), json::array({false, true}));
}

TEST_F(GuiTest, BridgeRefusesOtherFrames) {
  Probe probe(uniqueId(), "index.html?case=subframe", home_);
  const json r = reported(probe, "subframe");
  EXPECT_EQ(r.value("bridge", ""), "undefined");
  ASSERT_TRUE(r.contains("direct"));
  EXPECT_EQ(r["direct"].value("ok", true), false);
  EXPECT_NE(r["direct"].value("error", "").find("Refused"), std::string::npos) << r.dump();
}

// Page script that replaces JSON.stringify, the toJSON of objects, arrays and
// strings, the promise's then and a getter on the arguments learns nothing
// that the handler takes for the secret, and the bridge still works.
TEST_F(GuiTest, PageScriptCannotLearnTheBridgeSecret) {
  Probe probe(uniqueId(), "index.html?case=snoop", home_);
  const json r = reported(probe, "snoop");
  EXPECT_GT(r.value("seen", 0), 0) << r.dump();
  EXPECT_EQ(r.value("admitted", true), false) << r.dump();
  EXPECT_EQ(r.value("echo", json()), json({{"ok", true}, {"value", {{"x", 1}}}}));
}

// A frame of another origin (a sandboxed one) that is handed everything the
// page could learn is still refused.
TEST_F(GuiTest, BridgeRefusesAForeignFrameWithWhatThePageSaw) {
  Probe probe(uniqueId(), "index.html?case=foreignFrame", home_);
  const json r = reported(probe, "foreignFrame");
  EXPECT_EQ(r.value("origin", ""), "null") << r.dump();
  EXPECT_EQ(r.value("bridge", ""), "undefined");
  EXPECT_GT(r.value("tried", 0), 0) << r.dump();
  EXPECT_EQ(r.value("admitted", -1), 0) << r.dump();
}

TEST_F(GuiTest, StorageWrittenJustBeforeCloseSurvives) {
  const std::string id = uniqueId();
  for (const char* value : {"closed", "第二"}) {
    {
      Probe writer(id, "index.html?case=storageWrite&value=" + encoded(value), home_);
      ASSERT_EQ(reported(writer, "written"), json(value));
      ASSERT_TRUE(closeWindow(writer.pid()));
      ASSERT_EQ(writer.waitExit(), 0);
    }
    Probe reader(id, "index.html?case=storageRead", home_);
    EXPECT_EQ(reported(reader, "read"), json(value));
    ASSERT_TRUE(closeWindow(reader.pid()));
    EXPECT_EQ(reader.waitExit(), 0);
  }
}

// 2 MB written and an exit asked for in the same turn of the page: the exit
// waits until the web process has handed the writes over and the network
// process has written them out.
TEST_F(GuiTest, StorageWrittenInTheTurnOfAnExitSurvives) {
  const std::string id = uniqueId();
  {
    Probe writer(id, "index.html?case=storageWriteExit&value=exited", home_);
    ASSERT_EQ(writer.waitExit(), 0);
  }
  Probe reader(id, "index.html?case=storageRead", home_);
  EXPECT_EQ(reported(reader, "read"), json("exited"));
  ASSERT_TRUE(closeWindow(reader.pid()));
  EXPECT_EQ(reader.waitExit(), 0);
}

TEST_F(GuiTest, ClosingTheWindowEndsTheProgramInOrder) {
  Probe probe(uniqueId(), "index.html?case=idle", home_);
  ASSERT_EQ(reported(probe, "idle"), json(true));
  ASSERT_TRUE(closeWindow(probe.pid()));
  EXPECT_EQ(probe.waitExit(), 0);
  std::vector<std::string> events;
  for (const auto& line : probe.lines()) {
    if (line.rfind("window ", 0) == 0 || line.rfind("run ", 0) == 0 || line == "setup") {
      events.push_back(line);
    }
  }
  const std::vector<std::string> expected = {"setup",
                                             "run ready",
                                             "window main close-requested",
                                             "window main destroyed",
                                             "run exit-requested 0",
                                             "run exit 0"};
  EXPECT_EQ(events, expected);
}

TEST_F(GuiTest, ExitThroughTheProcessPluginEndsWithItsCode) {
  Probe probe(uniqueId(), "index.html?case=exit&code=7", home_);
  EXPECT_EQ(probe.waitExit(), 7);
  EXPECT_TRUE(saw(probe, "run exit-requested 7"));
  EXPECT_TRUE(saw(probe, "run exit 7"));
  EXPECT_FALSE(saw(probe, "window main destroyed"));
}

TEST_F(GuiTest, RestartRunsTheExitHooksThenStartsAnew) {
  Probe probe(uniqueId(), "index.html?case=restart", home_);
  // The same process, executed anew, becomes the one instance again.
  ASSERT_EQ(reported(probe, "restarted"), json(true));
  ASSERT_TRUE(closeWindow(probe.pid()));
  EXPECT_EQ(probe.waitExit(), 0);
  std::vector<std::string> events;
  for (const auto& line : probe.lines()) {
    if (line.rfind("run ", 0) == 0 || line == "setup") events.push_back(line);
  }
  const std::vector<std::string> expected = {
      "setup", "run ready", "run exit-requested 0", "run exit 0",
      "setup", "run ready", "run exit-requested 0", "run exit 0"};
  EXPECT_EQ(events, expected);
}

TEST_F(GuiTest, SecondStartRaisesTheFirstAndEnds) {
  const std::string id = uniqueId();
  Probe first(id, "index.html?case=idle", home_);
  ASSERT_EQ(reported(first, "idle"), json(true));
  Probe second(id, "index.html?case=idle", home_);
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_FALSE(saw(second, "setup"));
  EXPECT_FALSE(saw(second, "run ready"));
  // The first still runs, with its one window.
  EXPECT_TRUE(findWindow(first.pid()).found);
  ASSERT_TRUE(closeWindow(first.pid()));
  EXPECT_EQ(first.waitExit(), 0);
}

}  // namespace
}  // namespace framework::testing
