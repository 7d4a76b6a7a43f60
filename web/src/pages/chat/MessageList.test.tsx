import { cleanup, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { Message } from "../../api";
import { BlockParserScope } from "./markdown/BlockParserScope";
import { MessageList } from "./MessageList";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const at = "2026-01-01T10:00:00Z";
const question: Message = { id: "u1", role: "user", content: "问\n一行", created_at: at };
const answer: Message = { id: "a1", role: "assistant", content: "**答**", created_at: at };

/** Attachments that cannot be drawn: the one part of a message a caller hands in. */
function failingFor(failing: Message) {
  return (message: Message) => {
    if (message === failing) throw new Error("drawing failed");
    return null;
  };
}

it("a message that cannot be drawn shows its text plainly and the others as ever", () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  const list = (messages: Message[]) => (
    <BlockParserScope>
      <MessageList
        messages={messages}
        list={{ current: null }}
        busy={false}
        onRegenerate={() => undefined}
        renderAttachments={failingFor(question)}
      />
    </BlockParserScope>
  );
  const view = render(list([question, answer]));

  const [user, assistant] = view.container.querySelectorAll("article.message");
  expect(user.className).toBe("message user");
  expect(user.querySelector(".message-role")?.textContent).toBe("你");
  expect(user.querySelector(".message-content.plain")?.textContent).toBe("问\n一行");
  expect(assistant.querySelector(".message-content strong")?.textContent).toBe("答");

  // A changed message is drawn afresh.
  const edited = { ...question, content: "新的问题" };
  view.rerender(list([edited, answer]));
  expect(view.container.querySelector(".user-message-body")?.textContent).toBe("新的问题");
});
