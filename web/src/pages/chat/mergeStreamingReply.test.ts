import { describe, expect, it } from "vitest";
import type { Chat, Message } from "../../api";
import { mergeStreamingReply } from "./mergeStreamingReply";

const T0 = "2026-01-01T10:00:00.000Z";
const T1 = "2026-01-01T10:00:01.5Z";
const T_EARLIER = "2026-01-01T09:59:59Z";

const user = (id: string, created_at: string): Message => ({
  id,
  role: "user",
  content: "问",
  created_at,
});
const reply = (
  id: string,
  content: string,
  thinking?: string,
  extra: Partial<Message> = {},
): Message => ({
  id,
  role: "assistant",
  content,
  ...(thinking !== undefined ? { thinking } : {}),
  created_at: T0,
  ...extra,
});
const chat = (messages: Message[], head: Partial<Chat> = {}): Chat => ({
  id: "c",
  title: "",
  model: "m",
  created_at: T0,
  updated_at: T0,
  messages,
  ...head,
});

const serverHead = { title: "新标题", model: "m2", updated_at: T1 };

describe("mergeStreamingReply", () => {
  const cases: {
    name: string;
    local: Chat;
    server: Chat;
    content?: string;
    thinking?: string;
    unchanged?: boolean;
  }[] = [
    {
      name: "takes the server's longer text and its head",
      local: chat([user("local-1", T0), reply("stream-1", "你好", "想")]),
      server: chat([user("u", T1), reply("r", "你好，世界", "想一想")], serverHead),
      content: "你好，世界",
      thinking: "想一想",
    },
    {
      name: "keeps its own text when the server's is shorter or equal in length",
      local: chat([user("local-1", T0), reply("stream-1", "你好世界", "想一想")]),
      server: chat([user("u", T1), reply("r", "你好", "另一个")], serverHead),
      content: "你好世界",
      thinking: "想一想",
    },
    {
      name: "counts a missing thinking as empty",
      local: chat([user("local-1", T0), reply("stream-1", "")]),
      server: chat([user("u", T0), reply("r", "答")], serverHead),
      content: "答",
      thinking: "",
    },
    {
      name: "changes nothing while the server's last user message is older",
      local: chat([user("local-1", T0), reply("stream-1", "")]),
      server: chat([user("u", T_EARLIER), reply("r", "旧的回答")], serverHead),
      unchanged: true,
    },
    {
      name: "changes nothing while the server's user message is older by less than a millisecond",
      local: chat([user("local-1", "2026-01-01T10:00:00.001700Z"), reply("stream-1", "")]),
      server: chat([user("u", "2026-01-01T10:00:00.001200Z"), reply("r", "旧的回答")], serverHead),
      unchanged: true,
    },
    {
      name: "takes the server's reply when its user message is later by less than a millisecond",
      local: chat([user("local-1", "2026-01-01T10:00:00.001Z"), reply("stream-1", "")]),
      server: chat([user("u", "2026-01-01T10:00:00.001000001Z"), reply("r", "答")], serverHead),
      content: "答",
      thinking: "",
    },
    {
      name: "changes nothing without a placeholder",
      local: chat([user("u", T0), reply("r", "答")]),
      server: chat([user("u", T0), reply("r", "答案更长")], serverHead),
      unchanged: true,
    },
    {
      name: "changes nothing when the server has no reply after its user message",
      local: chat([user("local-1", T0), reply("stream-1", "")]),
      server: chat([user("u", T1)], serverHead),
      unchanged: true,
    },
    {
      name: "changes nothing when the server has no user message",
      local: chat([user("local-1", T0), reply("stream-1", "")]),
      server: chat([], serverHead),
      unchanged: true,
    },
    {
      name: "never takes the reply a regeneration replaces",
      local: chat([user("u", T0), reply("stream-2", "", "", { requested_at: T1 })]),
      server: chat([user("u", T0), reply("old", "被替换的旧回答")], serverHead),
      unchanged: true,
    },
    {
      name: "never takes a replaced reply made less than a millisecond before the request",
      local: chat([
        user("u", T0),
        reply("stream-2", "", "", { requested_at: "2026-01-01T10:00:01.500Z" }),
      ]),
      server: chat(
        [user("u", T0), reply("old", "旧", "", { created_at: "2026-01-01T10:00:01.4999Z" })],
        serverHead,
      ),
      unchanged: true,
    },
    {
      name: "takes the new reply once the runtime holds it in place of the replaced one",
      local: chat([user("u", T0), reply("stream-2", "", "", { requested_at: T1 })]),
      server: chat(
        [user("u", T0), reply("new", "新", "", { created_at: "2026-01-01T10:00:01.500001Z" })],
        serverHead,
      ),
      content: "新",
      thinking: "",
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const merged = mergeStreamingReply(c.local, c.server);
      if (c.unchanged) {
        expect(merged).toBe(c.local);
        return;
      }
      const placeholder = merged.messages.at(-1)!;
      expect(placeholder.id).toBe(c.local.messages.at(-1)!.id);
      expect(placeholder.content).toBe(c.content);
      expect(placeholder.thinking ?? "").toBe(c.thinking);
      expect({ title: merged.title, model: merged.model, updated_at: merged.updated_at }).toEqual(
        serverHead,
      );
      // Everything else is the local copy's.
      expect(merged.messages[0]).toBe(c.local.messages[0]);
    });
  }

  it("measures length in UTF-16 code units", () => {
    const local = chat([user("local-1", T0), reply("stream-1", "😀")]); // two code units
    const server = chat([user("u", T0), reply("r", "ab")]);
    expect(mergeStreamingReply(local, server).messages[1].content).toBe("😀");
  });
});
