// Opening a conversation costs what is on screen: its newest messages are
// drawn first, and earlier ones only while the reader is within a few
// screens of the top of what is drawn. Each slice is drawn as a transition,
// which React renders in short pieces between the browser's own work.
import { startTransition, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { RefObject } from "react";
import type { Message } from "../../api";
import { sliceStart } from "./earlierMessages";
import type { DrawnFrom } from "./earlierMessages";

/** How many screens of drawn messages the reader keeps above the view. */
const SCREENS_AHEAD = 2;

/** What stays where it was on screen while a slice is drawn above it. */
function anchorOf(list: HTMLElement): Element | null {
  const first = list.querySelector(":scope > article.message");
  return first?.querySelector(".message-content > *") ?? first;
}

/**
 * The first message drawn, and its first block drawn. Messages added at the
 * end are always drawn; the list is drawn afresh from its end for each
 * conversation (the caller keys the list by it).
 */
export function useEarlierMessages(
  list: RefObject<HTMLElement | null>,
  messages: Message[],
): DrawnFrom {
  const [drawnFrom, setDrawnFrom] = useState(() =>
    sliceStart(messages, { message: messages.length, block: 0 }),
  );
  const message = Math.min(drawnFrom.message, messages.length);
  const block = message === drawnFrom.message ? drawnFrom.block : 0;
  const latest = useRef(messages);
  latest.current = messages;
  const anchor = useRef<{ element: Element; top: number } | null>(null);
  const sliceDrawn = useRef(false);

  // A slice drawn above leaves what the reader sees where it was.
  useLayoutEffect(() => {
    const kept = anchor.current;
    anchor.current = null;
    const element = list.current;
    if (kept === null || element === null || !kept.element.isConnected) return;
    const moved = kept.element.getBoundingClientRect().top - kept.top;
    if (moved !== 0) element.scrollTop += moved;
  }, [message, block, list]);

  useEffect(() => {
    const element = list.current;
    if (element === null || (message === 0 && block === 0)) return;
    let pending = false;
    let lastTop = element.scrollTop;
    const drawEarlier = () => {
      if (pending) return;
      pending = true;
      sliceDrawn.current = true;
      const kept = anchorOf(element);
      anchor.current = kept && { element: kept, top: kept.getBoundingClientRect().top };
      startTransition(() => setDrawnFrom(sliceStart(latest.current, { message, block })));
    };
    const near = (top: number) => top < element.clientHeight * SCREENS_AHEAD;
    const onScroll = () => {
      const top = element.scrollTop;
      // Only a reader going up needs more; the list's own way down does not.
      if (top < lastTop && near(top)) drawEarlier();
      lastTop = top;
    };
    // On opening the list is on its way to the bottom: whether the newest
    // messages fill the screens above it is measured there.
    const bottom = element.scrollHeight - element.clientHeight;
    if (near(sliceDrawn.current ? element.scrollTop : bottom)) drawEarlier();
    element.addEventListener("scroll", onScroll, { passive: true });
    return () => element.removeEventListener("scroll", onScroll);
  }, [message, block, list]);

  return { message, block };
}
