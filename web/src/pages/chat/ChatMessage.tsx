import { Copy, RotateCcw } from "lucide-react";
import { memo } from "react";
import type { ReactNode } from "react";
import type { Message } from "../../api";
import { MessageContent } from "./markdown/MessageContent";
import { copyText } from "./copyText";
import { chatText } from "../../strings";
import { MessageRole } from "./MessageRole";
import { ReasoningBlock } from "./ReasoningBlock";

interface ChatMessageProps {
  message: Message;
  /** The last shown message: its reply can be generated anew. */
  last: boolean;
  /** The reply being written now. */
  writing: boolean;
  onRegenerate(): void;
  /** Draws a message's attachments; the chat page hands it in. */
  renderAttachments?(message: Message): ReactNode;
  /** The first block of the answer drawn (see `MessageContent`). */
  fromBlock?: number;
  /** Drawn with the latest slice: laid out in full once, even out of view. */
  justDrawn?: boolean;
}

/**
 * One message of the conversation. Memoised and keyed by id in the list: while
 * a reply streams, only the message being written is drawn again.
 */
export const ChatMessage = memo(function ChatMessage({
  message,
  last,
  writing,
  onRegenerate,
  renderAttachments,
  fromBlock,
  justDrawn = false,
}: ChatMessageProps) {
  const isUser = message.role === "user";
  const thinking = message.thinking ?? "";
  return (
    <article className={`message ${message.role}`} data-just-drawn={justDrawn || undefined}>
      <MessageRole role={message.role} />
      {isUser ? (
        <div className="user-message-body">
          {renderAttachments?.(message)}
          {message.content !== "" && <div className="message-content plain">{message.content}</div>}
        </div>
      ) : (
        <div className="assistant-response">
          {thinking !== "" && <ReasoningBlock thinking={thinking} active={writing} />}
          {message.content !== "" && (
            <MessageContent content={message.content} streaming={writing} fromBlock={fromBlock} />
          )}
          {message.content !== "" && (
            <div className="message-actions">
              <button type="button" title={chatText.copy} onClick={() => copyText(message.content)}>
                <Copy size={14} />
              </button>
              {last && (
                <button type="button" title={chatText.regenerate} onClick={onRegenerate}>
                  <RotateCcw size={14} />
                </button>
              )}
            </div>
          )}
        </div>
      )}
    </article>
  );
});
