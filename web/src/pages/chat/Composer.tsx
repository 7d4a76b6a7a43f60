import { ArrowUp, Square } from "lucide-react";
import type { KeyboardEvent, ReactNode, RefObject } from "react";
import { useLayoutEffect } from "react";
import { chatText } from "../../strings";

interface ComposerProps {
  text: string;
  onTextChange(text: string): void;
  placeholder: string;
  busy: boolean;
  /** The send button may send: there is something to send and a model to send it to. */
  canSend: boolean;
  onSend(): void;
  onStop(): void;
  textArea: RefObject<HTMLTextAreaElement | null>;
  /** The composer's tools: the model picker, then the attachment button. */
  tools: ReactNode;
  /** Above the text: the pending attachments and the reading indicator. */
  attachments?: ReactNode;
}

const MAX_TEXT_HEIGHT = 180;

// An input method that is composing (pinyin and the like) takes Enter to
// confirm its candidate; 229 is the key code browsers report meanwhile.
const composing = (event: KeyboardEvent) => event.nativeEvent.isComposing || event.keyCode === 229;

/** The text area with its footer: the tools and the send (or stop) button. */
export function Composer({
  text,
  onTextChange,
  placeholder,
  busy,
  canSend,
  onSend,
  onStop,
  textArea,
  tools,
  attachments,
}: ComposerProps) {
  // The height follows the text, also when the page clears it after a send.
  useLayoutEffect(() => {
    const area = textArea.current;
    if (area === null) return;
    area.style.height = "auto";
    area.style.height = `${Math.min(area.scrollHeight, MAX_TEXT_HEIGHT)}px`;
  }, [text, textArea]);

  function onKeyDown(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key !== "Enter" || event.shiftKey || composing(event)) return;
    event.preventDefault();
    onSend();
  }

  return (
    <div className="composer">
      {attachments}
      <textarea
        ref={textArea}
        rows={1}
        value={text}
        placeholder={placeholder}
        onChange={(event) => onTextChange(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="composer-footer">
        <div className="composer-tools">{tools}</div>
        {busy ? (
          <button
            type="button"
            className="send-button stop"
            aria-label={chatText.stop}
            onClick={onStop}
          >
            <Square size={13} fill="currentColor" />
          </button>
        ) : (
          <button
            type="button"
            className="send-button"
            aria-label={chatText.send}
            disabled={!canSend}
            onClick={onSend}
          >
            <ArrowUp size={18} />
          </button>
        )}
      </div>
    </div>
  );
}
