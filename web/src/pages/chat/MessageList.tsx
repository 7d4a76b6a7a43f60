import { memo } from "react";
import type { ReactNode } from "react";
import type { Message } from "../../api";
import { ChatMessage } from "./ChatMessage";
import { MessageBoundary } from "./MessageBoundary";

interface MessageListProps {
  messages: Message[];
  busy: boolean;
  onRegenerate(): void;
  renderAttachments?(message: Message): ReactNode;
}

/** The conversation's messages without the system ones; the last is the reply being written while busy. */
export const MessageList = memo(function MessageList({
  messages,
  busy,
  onRegenerate,
  renderAttachments,
}: MessageListProps) {
  const shown = messages.filter((message) => message.role !== "system");
  return shown.map((message, index) => {
    const last = index === shown.length - 1;
    return (
      <MessageBoundary key={message.view_key ?? message.id} message={message}>
        <ChatMessage
          message={message}
          last={last}
          writing={last && busy && message.role === "assistant"}
          onRegenerate={onRegenerate}
          renderAttachments={renderAttachments}
        />
      </MessageBoundary>
    );
  });
});
