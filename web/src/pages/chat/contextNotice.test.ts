import { expect, it } from "vitest";
import { contextNoticeText, preparingText } from "./contextNotice";

it.each([
  [
    { dropped_messages: 3, context_length: 8192 },
    "已省略较早的 3 条消息，以适配当前 8K 上下文。可到设置调整上下文大小。",
  ],
  [
    { dropped_messages: 3 },
    "已省略较早的 3 条消息，以适配当前 32K 上下文。可到设置调整上下文大小。",
  ],
  [
    { dropped_messages: 3, context_length: 0 },
    "已省略较早的 3 条消息，以适配当前 32K 上下文。可到设置调整上下文大小。",
  ],
  [
    { context_length: 12800 },
    "已省略较早的 0 条消息，以适配当前 13K 上下文。可到设置调整上下文大小。",
  ],
  [
    { shortened_latest: true, dropped_messages: 2, context_length: 16384 },
    "本次附件内容已截取，以适配当前 16K 上下文。可到设置调整上下文大小。",
  ],
])("context notice for %j", (fields, text) => {
  expect(contextNoticeText({ type: "context_truncated", ...fields })).toBe(text);
});

it.each([
  [{}, "正在整理 1 个本地附件"],
  [{ attachment_count: 0 }, "正在整理 1 个本地附件"],
  [{ attachment_count: 4 }, "正在整理 4 个本地附件"],
])("preparing %j", (fields, text) => {
  expect(preparingText({ type: "preparing", ...fields })).toBe(text);
});
