/*
 * Checks the text the forwarder writes for each runtime event. Every line gets the
 * "[kesto-runtime] " prefix and a newline of its own, so a line that already ended in one is
 * followed by a blank line. A carriage return is kept, and a byte that is not valid UTF-8 becomes
 * U+FFFD.
 */
#include "src/runtime_output.h"

#include <gtest/gtest.h>

namespace kesto::desktop {
namespace {

TEST(RuntimeOutput, EachEventAsItIsWritten) {
  struct Case {
    std::string written;
    std::string expected;
  };
  const Case cases[] = {
      {forwardedLine("start listen=127.0.0.1:5\n"), "[kesto-runtime] start listen=127.0.0.1:5\n\n"},
      {forwardedLine("last line without break"), "[kesto-runtime] last line without break\n"},
      {forwardedLine("bad \xff byte\r\n"), "[kesto-runtime] bad \uFFFD byte\r\n\n"},
      {forwardedLine("中文\n"), "[kesto-runtime] 中文\n\n"},
      {forwardedError("read stdout: broken pipe"),
       "[kesto-runtime] error=read stdout: broken pipe\n"},
      {forwardedTermination({1, std::nullopt}),
       "[kesto-runtime] terminated=TerminatedPayload { code: Some(1), signal: None }\n"},
      {forwardedTermination({std::nullopt, 9}),
       "[kesto-runtime] terminated=TerminatedPayload { code: None, signal: Some(9) }\n"},
      {forwardedTermination({-2, std::nullopt}),
       "[kesto-runtime] terminated=TerminatedPayload { code: Some(-2), signal: None }\n"},
  };
  // Each case is checked on its own, so one mismatch does not hide the others.
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
}

}  // namespace
}  // namespace kesto::desktop
