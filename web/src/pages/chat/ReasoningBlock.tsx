import { ChevronDown } from "lucide-react";
import { useEffect, useRef } from "react";
import { chatText } from "../../strings";

interface ReasoningBlockProps {
  thinking: string;
  /** The reasoning is still being written. */
  active: boolean;
}

/** The model's reasoning, closed at first; while it is written an open block follows its end. */
export function ReasoningBlock({ thinking, active }: ReasoningBlockProps) {
  const block = useRef<HTMLDetailsElement>(null);
  const content = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!active) return;
    const frame = requestAnimationFrame(() => {
      if (block.current?.open && content.current) {
        content.current.scrollTop = content.current.scrollHeight;
      }
    });
    return () => cancelAnimationFrame(frame);
  }, [thinking, active]);

  return (
    <details ref={block} className={active ? "reasoning-block thinking-active" : "reasoning-block"}>
      <summary>
        <span className="reasoning-summary-copy">
          {active && (
            <span className="reasoning-progress" aria-hidden="true">
              <i />
              <i />
              <i />
            </span>
          )}
          {active ? chatText.reasoningActive : chatText.reasoningDone}
          <small className="reasoning-view-hint">{chatText.reasoningView}</small>
          <small className="reasoning-hide-hint">{chatText.reasoningHide}</small>
        </span>
        <ChevronDown size={13} />
      </summary>
      <div ref={content} className="reasoning-content">
        {thinking}
      </div>
    </details>
  );
}
