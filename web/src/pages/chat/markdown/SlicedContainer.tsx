import {
  createElement,
  startTransition,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from "react";
import type { ReactNode } from "react";

/** Rows or items drawn at a time: a few screens, well within a frame. */
export const SLICE = 150;

/** Within this of the list's end (px) the reader reads the newest text, and stays there. */
const NEAR_END = 72;

interface SlicedContainerProps {
  type: string;
  props: Record<string, unknown>;
  items: ReactNode[];
}

/**
 * A list or a table body with many items, drawn from its end a slice at a
 * time, between the browser's frames: the end of an answer shows at once,
 * and no task draws the whole. The reader's place stays where it was while
 * earlier items come in above it.
 */
export function SlicedContainer({ type, props, items }: SlicedContainerProps) {
  const [from, setFrom] = useState(() => Math.max(0, items.length - SLICE));
  const element = useRef<HTMLElement>(null);
  const gap = useRef<number | null>(null);
  const listOf = () => element.current?.closest<HTMLElement>(".messages") ?? null;

  useLayoutEffect(() => {
    const list = listOf();
    const kept = gap.current;
    gap.current = null;
    if (list === null || kept === null || element.current === null) return;
    if (kept < NEAR_END) list.scrollTop = list.scrollHeight;
    else if (element.current.getBoundingClientRect().top < list.getBoundingClientRect().top) {
      list.scrollTop = list.scrollHeight - list.clientHeight - kept;
    }
  }, [from]);

  useEffect(() => {
    if (from === 0) return;
    const timer = setTimeout(() => {
      const list = listOf();
      gap.current = list === null ? null : list.scrollHeight - list.scrollTop - list.clientHeight;
      startTransition(() => setFrom((start) => Math.max(0, start - SLICE)));
    }, 0);
    return () => clearTimeout(timer);
  }, [from]);

  const shown = Math.min(from, Math.max(0, items.length - SLICE));
  // The numbers of an ordered list go on from the items not yet drawn.
  const start = type === "ol" ? ((props.start as number | undefined) ?? 1) + shown : undefined;
  return createElement(
    type,
    { ...props, ref: element, ...(start === undefined || start === 1 ? {} : { start }) },
    items.slice(shown),
  );
}
