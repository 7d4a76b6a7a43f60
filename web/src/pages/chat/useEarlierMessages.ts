// Opening a conversation costs what is on screen: its newest messages are
// drawn first, and earlier ones only while the reader is within a few
// screens of the top of what is drawn. Each slice is drawn as a transition,
// which React renders in short pieces between the browser's own work.
//
// What the reader sees must not move while a slice comes in above it, in
// either web view. Neither keeps it in place by itself the same way (the
// desktop's web view has no scroll anchoring), so the list does it: a slice
// is laid out in full when drawn, so that its messages keep their own sizes
// once out of view instead of a guess that changes as they come into view,
// and the list is moved by exactly what came in. That move waits until the
// list is at rest: a scroll position set while the web view still animates a
// wheel turn cuts the turn short.
import { startTransition, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { RefObject } from "react";
import type { Message } from "../../api";
import { sliceStart } from "./earlierMessages";
import type { DrawnFrom } from "./earlierMessages";

/** How many screens of drawn messages the reader keeps above the view. */
const SCREENS_AHEAD = 2;

/**
 * How long (ms) the list is still, and the wheel unturned, before a slice is
 * drawn above it: longer than the web view's frames take on a busy machine.
 */
const REST_MS = 200;

/** Where an element lies in the list's content, whatever the list is scrolled to. */
function contentTop(list: HTMLElement, element: Element): number {
  return element.getBoundingClientRect().top - list.getBoundingClientRect().top + list.scrollTop;
}

/**
 * What stays where it was on screen while a slice is drawn above it: the
 * first message in view, or the first of its blocks in view, since the first
 * drawn message may itself gain blocks at its top.
 */
function anchorOf(list: HTMLElement): Element | null {
  const viewTop = list.getBoundingClientRect().top;
  for (const message of list.querySelectorAll(":scope > article.message")) {
    if (message.getBoundingClientRect().bottom <= viewTop) continue;
    for (const block of message.querySelectorAll(".message-content > *")) {
      if (block.getBoundingClientRect().bottom > viewTop) return block;
    }
    return message;
  }
  return null;
}

function scrollListBy(list: HTMLElement, top: number) {
  if (typeof list.scrollBy === "function") list.scrollBy({ top, behavior: "instant" });
  else list.scrollTop += top;
}

/** The messages drawn, and those of them not yet laid out in full once. */
export interface DrawnMessages extends DrawnFrom {
  /** The first message (and block) laid out in full once; the ones before it are new. */
  laidOut: DrawnFrom;
}

/** Whether the message at `index` came in with the slice drawn last and is laid out in full. */
export function isNew({ message, block, laidOut }: DrawnMessages, index: number): boolean {
  if (index < laidOut.message) return true;
  const grew = message < laidOut.message || block < laidOut.block;
  return index === laidOut.message && laidOut.block > 0 && grew;
}

/**
 * The first message drawn, and its first block drawn. Messages added at the
 * end are always drawn; the list is drawn afresh from its end for each
 * conversation (the caller keys the list by it).
 */
export function useEarlierMessages(
  list: RefObject<HTMLElement | null>,
  messages: Message[],
): DrawnMessages {
  const [drawnFrom, setDrawnFrom] = useState(() =>
    sliceStart(messages, { message: messages.length, block: 0 }),
  );
  const message = Math.min(drawnFrom.message, messages.length);
  const block = message === drawnFrom.message ? drawnFrom.block : 0;
  const [laidOut, setLaidOut] = useState<DrawnFrom>({ message: messages.length, block: 0 });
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
    const moved = contentTop(element, kept.element) - kept.top;
    if (moved !== 0) scrollListBy(element, moved);
  }, [message, block, list]);

  // Once the new slice has been laid out (the frame after it was drawn), its
  // messages may be left out of layout while out of view: they keep the sizes
  // they were laid out with.
  useEffect(() => {
    if (laidOut.message === message && laidOut.block === block) return;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => setLaidOut({ message, block }));
    });
    return () => cancelAnimationFrame(frame);
  }, [message, block, laidOut]);

  useEffect(() => {
    const element = list.current;
    if (element === null || (message === 0 && block === 0)) return;
    let pending = false;
    let lastTop = element.scrollTop;
    let rest: ReturnType<typeof setTimeout> | undefined;
    const near = (top: number) => top < element.clientHeight * SCREENS_AHEAD;
    const drawEarlier = () => {
      if (pending) return;
      pending = true;
      sliceDrawn.current = true;
      const kept = anchorOf(element);
      anchor.current = kept && { element: kept, top: contentTop(element, kept) };
      startTransition(() => setDrawnFrom(sliceStart(latest.current, { message, block })));
    };
    const drawAtRest = () => {
      clearTimeout(rest);
      rest = setTimeout(() => {
        rest = undefined;
        if (near(element.scrollTop)) drawEarlier();
      }, REST_MS);
    };
    const onScroll = () => {
      const top = element.scrollTop;
      // Only a reader going up needs more; the list's own way down does not.
      // While the list moves, the wait for rest starts again.
      if (rest !== undefined || (top < lastTop && near(top))) drawAtRest();
      lastTop = top;
    };
    const onWheel = () => {
      if (rest !== undefined) drawAtRest();
    };
    if (sliceDrawn.current) {
      if (near(element.scrollTop)) drawAtRest();
    } else {
      // On opening the list is on its way to the bottom: whether the newest
      // messages fill the screens above it is measured there.
      if (near(element.scrollHeight - element.clientHeight)) drawEarlier();
    }
    element.addEventListener("scroll", onScroll, { passive: true });
    element.addEventListener("wheel", onWheel, { passive: true });
    return () => {
      clearTimeout(rest);
      element.removeEventListener("scroll", onScroll);
      element.removeEventListener("wheel", onWheel);
    };
  }, [message, block, list]);

  return { message, block, laidOut };
}
