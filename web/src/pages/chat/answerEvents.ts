// What an answer's events do on the page besides writing the reply's text.
import type { AnswerEvent } from "../../api";
import { chatText } from "../../strings";
import { contextNoticeText, preparingText } from "./contextNotice";
import type { ReplyWriter } from "./replyWriter";

export interface AnswerTarget {
  reply: ReplyWriter;
  /**
   * The events of a send, which alone report attachments being prepared and
   * a shortened context; none for a regeneration.
   */
  sending: { sawAttachments: boolean } | null;
  setStatusText(text: string): void;
  /** The first piece has come: the waiting indicator goes. */
  replyStarted(): void;
  /** The runtime's failure text; shown only while the conversation is on screen. */
  showError(text: string): void;
  setContextNotice(text: string): void;
}

/** Applies one answer event to the reply placeholder of its own conversation. */
export function applyAnswerEvent(event: AnswerEvent, target: AnswerTarget) {
  const { sending } = target;
  switch (event.type) {
    case "preparing":
      if (sending === null) return;
      sending.sawAttachments = true;
      target.setStatusText(preparingText(event));
      return;
    case "generating":
      // The runtime says "generating" for every answer; the attachment text
      // is true only when the conversation holds attachments.
      if (sending?.sawAttachments) target.setStatusText(chatText.statusAnalysingAttachments);
      return;
    case "thinking":
    case "message": {
      const piece = event.content;
      if (typeof piece !== "string" || piece === "") return;
      target.replyStarted();
      target.reply.add(event.type === "thinking" ? "thinking" : "content", piece);
      return;
    }
    case "error": {
      const text = typeof event.error === "string" ? event.error : "";
      target.showError(text === "" ? chatText.generationFailed : text);
      return;
    }
    case "context_truncated":
      if (sending !== null) target.setContextNotice(contextNoticeText(event));
      return;
  }
}
