/*
 * Gives each kind of runtime end to a fresh RuntimeRefusal. Only exit code 3, the folder-held
 * case, makes it produce the page's message with the home path inside; other codes and a signal
 * leave it silent.
 */
#include "src/runtime_refusal.h"

#include <gtest/gtest.h>

namespace kesto::desktop {
namespace {

TEST(RuntimeRefusal, OnlyAStartTurnedAwayForItsFolderIsTold) {
  struct Case {
    std::string label;
    TerminatedPayload end;
    bool told;
  } cases[] = {
      {"folder held by another runtime", {3, std::nullopt}, true},
      {"fatal start failure", {1, std::nullopt}, false},
      {"option error", {2, std::nullopt}, false},
      {"orderly stop", {0, std::nullopt}, false},
      {"killed", {std::nullopt, 9}, false},
  };
  for (const Case& c : cases) {
    RuntimeRefusal refusal("/home/u/.local/share/life.mirel.kesto");
    // Before any end is noted there is no message.
    EXPECT_EQ(refusal.text(), std::nullopt) << c.label;
    refusal.noteEnd(c.end);
    if (c.told) {
      EXPECT_EQ(refusal.text(),
                "Kesto 已在这个数据文件夹上运行（/home/u/.local/share/life.mirel.kesto），"
                "请先关闭正在运行的 Kesto，再重新打开")
          << c.label;
    } else {
      EXPECT_EQ(refusal.text(), std::nullopt) << c.label;
    }
  }
}

}  // namespace
}  // namespace kesto::desktop
