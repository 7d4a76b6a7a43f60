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
  // A conversation just opened goes to its end at once: a smooth scroll down
  // a long answer would keep its end out of sight for seconds.
  const opening = useRef(true);
  const list = useRef<HTMLDivElement>(null);

  // A conversation opens at its end.
  useEffect(() => {
    stickToBottom.current = true;
    opening.current = true;
    setShowLatestButton(false);
  }, [chatId]);

  useLayoutEffect(() => {
    const element = list.current;
    if (element === null) return;
    if (!opening.current) {
      if (stickToBottom.current) scrollToBottom(element, busy ? "instant" : "smooth");
      else setShowLatestButton(true);
    }
    if (!opening.current || messages === undefined || messages.length === 0) return;
    // A message drawn out of view takes its real height only once the
    // browser has found it in view, in the next frame: go to the end again
    // when the newest message changes its size, until two frames have passed.
    const toEnd = () => {
      if (stickToBottom.current) scrollToBottom(element, "instant");
    };
    const resized = typeof ResizeObserver === "function" ? new ResizeObserver(toEnd) : null;
    const newest = element.querySelector(":scope > article.message:last-of-type");
    if (newest !== null) resized?.observe(newest);
    // The first frame lays the conversation out anyway: its end is found
    // there, before it is painted, not in the task that made it.
    let frame = requestAnimationFrame(() => {
      toEnd();
      frame = requestAnimationFrame(() => {
        opening.current = false;
        resized?.disconnect();
        toEnd();
      });
    });
    return () => {
      cancelAnimationFrame(frame);
      resized?.disconnect();
    };
  }, [messages, busy]);

  // Only the reader going up leaves the newest message: the list's own
  // smooth way down to it passes the same distances going down.
  const lastTop = useRef(0);
  function onListScroll() {
    const element = list.current;
    if (element === null) return;
    const top = element.scrollTop;
    const near = element.scrollHeight - top - element.clientHeight < NEAR_BOTTOM;
    if (near) {
      stickToBottom.current = true;
      setShowLatestButton(false);
    } else if (top < lastTop.current) {
      stickToBottom.current = false;
    }
    lastTop.current = top;
  }

  function showLatest() {
    stickToBottom.current = true;
    setShowLatestButton(false);
    if (list.current !== null) scrollToBottom(list.current, "smooth");
  }

  return { list, showLatestButton, onListScroll, showLatest };
}
