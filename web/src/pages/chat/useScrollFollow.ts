// The message list follows the newest message while the user reads at the
// bottom; scrolled up, it stays put and offers a way back down instead.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { Message } from "../../api";

/** How close to the bottom (px) still counts as reading the newest message. */
const NEAR_BOTTOM = 72;

function scrollToBottom(list: HTMLElement, behavior: ScrollBehavior) {
  if (typeof list.scrollTo === "function") list.scrollTo({ top: list.scrollHeight, behavior });
  else list.scrollTop = list.scrollHeight;
}

export function useScrollFollow(
  chatId: string | undefined,
  messages: Message[] | undefined,
  busy: boolean,
) {
  const [showLatestButton, setShowLatestButton] = useState(false);
  const stickToBottom = useRef(true);
  const list = useRef<HTMLDivElement>(null);

  // A conversation opens at its end.
  useEffect(() => {
    stickToBottom.current = true;
    setShowLatestButton(false);
  }, [chatId]);

  useLayoutEffect(() => {
    const element = list.current;
    if (element === null) return;
    if (stickToBottom.current) scrollToBottom(element, busy ? "instant" : "smooth");
    else setShowLatestButton(true);
  }, [messages, busy]);

  function onListScroll() {
    const element = list.current;
    if (element === null) return;
    const near = element.scrollHeight - element.scrollTop - element.clientHeight < NEAR_BOTTOM;
    stickToBottom.current = near;
    if (near) setShowLatestButton(false);
  }

  function showLatest() {
    stickToBottom.current = true;
    setShowLatestButton(false);
    if (list.current !== null) scrollToBottom(list.current, "smooth");
  }

  return { list, showLatestButton, onListScroll, showLatest };
}
