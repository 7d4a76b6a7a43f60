import { memo, useMemo } from "react";
import type { ReactNode, RefObject } from "react";
import type { Message } from "../../api";
import { ChatMessage } from "./ChatMessage";
import { MessageBoundary } from "./MessageBoundary";
import { isNew, useEarlierMessages } from "./useEarlierMessages";

interface MessageListProps {
  messages: Message[];
  busy: boolean;
  onRegenerate(): void;
  renderAttachments?(message: Message): ReactNode;
  /** The scrolling element the messages are drawn in. */
  list: RefObject<HTMLElement | null>;
}

/**
 * The conversation's messages without the system ones; the last is the reply
 * being written while busy. A long conversation draws its newest messages
 * and the earlier ones as the reader scrolls up to them.
 */
export const MessageList = memo(function MessageList({
  messages,
  busy,
  onRegenerate,
  renderAttachments,
  list,
}: MessageListProps) {
  const shown = useMemo(() => messages.filter((message) => message.role !== "system"), [messages]);
  const drawnFrom = useEarlierMessages(list, shown);
  return shown.slice(drawnFrom.message).map((message, offset) => {
    const index = drawnFrom.message + offset;
    const last = index === shown.length - 1;
    return (
      <MessageBoundary key={message.view_key ?? message.id} message={message}>
        <ChatMessage
          message={message}
          last={last}
          writing={last && busy && message.role === "assistant"}
          onRegenerate={onRegenerate}
          renderAttachments={renderAttachments}
          fromBlock={offset === 0 ? drawnFrom.block : 0}
          justDrawn={isNew(drawnFrom, index)}
        />
      </MessageBoundary>
    );
  });
});
