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
      {forwarded_line("start listen=127.0.0.1:5\n"),
       "[kesto-runtime] start listen=127.0.0.1:5\n\n"},
      {forwarded_line("last line without break"), "[kesto-runtime] last line without break\n"},
      {forwarded_line("bad \xff byte\r\n"), "[kesto-runtime] bad \uFFFD byte\r\n\n"},
      {forwarded_line("中文\n"), "[kesto-runtime] 中文\n\n"},
      {forwarded_error("read stdout: broken pipe"),
       "[kesto-runtime] error=read stdout: broken pipe\n"},
      {forwarded_termination({1, std::nullopt}),
       "[kesto-runtime] terminated=TerminatedPayload { code: Some(1), signal: None }\n"},
      {forwarded_termination({std::nullopt, 9}),
       "[kesto-runtime] terminated=TerminatedPayload { code: None, signal: Some(9) }\n"},
      {forwarded_termination({-2, std::nullopt}),
       "[kesto-runtime] terminated=TerminatedPayload { code: Some(-2), signal: None }\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
}

}  // namespace
}  // namespace kesto::desktop
