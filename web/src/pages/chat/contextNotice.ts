import type { AnswerEvent } from "../../api";
import { chatText } from "../../strings";

/** The runtime's default context, for an event that names none. */
const DEFAULT_CONTEXT = 32768;

const count = (value: unknown) => {
  const n = Number(value ?? 0);
  return Number.isFinite(n) ? n : 0;
};

/** The notice after the runtime shortened the context to fit. */
export function contextNoticeText(event: AnswerEvent): string {
  const first =
    event.shortened_latest === true
      ? chatText.contextShortenedLatest
      : chatText.contextDroppedMessages(count(event.dropped_messages));
  const length = count(event.context_length) || DEFAULT_CONTEXT;
  // Math.round rounds halves upwards, as the notice wants.
  return chatText.contextNotice(first, Math.round(length / 1024));
}

/** The waiting row's text for a "preparing" event. */
export function preparingText(event: AnswerEvent): string {
  return chatText.statusArrangingAttachments(count(event.attachment_count) || 1);
}
