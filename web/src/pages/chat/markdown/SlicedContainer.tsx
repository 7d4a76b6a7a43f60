import {
  createElement,
  startTransition,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
} from "react";
import type { ReactNode } from "react";
import { distanceFromEnd, listOf, restorePlace } from "./readersPlace";

/** Rows or items drawn at a time: a few screens, well within a frame. */
export const SLICE = 150;

interface SlicedContainerProps {
  type: string;
  props: Record<string, unknown>;
  items: ReactNode[];
  /** Items drawn at a time, when not `SLICE`. */
  slice?: number;
  /** Called with the element each time a slice has been laid out in it. */
  onDrawn?(element: HTMLElement): void;
}

/**
 * A list, a table body or a long paragraph's pieces, drawn from its end a
 * slice at a time, between the browser's frames: the end of an answer shows at once,
 * and no task draws the whole. The reader's place stays where it was while
 * earlier items come in above it.
 */
export function SlicedContainer({
  type,
  props,
  items,
  slice = SLICE,
  onDrawn,
}: SlicedContainerProps) {
  const [from, setFrom] = useState(() => Math.max(0, items.length - slice));
  // The first slice is handed to `onDrawn` in the browser's next frame, where
  // it is laid out anyway, not in the task that made it; earlier slices wait
  // for that.
  const [firstDrawn, setFirstDrawn] = useState(onDrawn === undefined);
  const element = useRef<HTMLElement>(null);
  const gap = useRef<number | null>(null);

  useLayoutEffect(() => {
    if (firstDrawn || element.current === null) return;
    const drawn = element.current;
    const frame = requestAnimationFrame(() => {
      onDrawn?.(drawn);
      setFirstDrawn(true);
    });
    return () => cancelAnimationFrame(frame);
  }, [firstDrawn, onDrawn]);

  useLayoutEffect(() => {
    const list = listOf(element.current);
    const kept = gap.current;
    gap.current = null;
    if (firstDrawn && element.current !== null) onDrawn?.(element.current);
    if (list !== null && kept !== null && element.current !== null) {
      restorePlace(list, element.current, kept);
    }
  }, [from, onDrawn, firstDrawn]);

  useEffect(() => {
    if (from === 0 || !firstDrawn) return;
    const timer = setTimeout(() => {
      const list = listOf(element.current);
      gap.current = list === null ? null : distanceFromEnd(list);
      startTransition(() => setFrom((start) => Math.max(0, start - slice)));
    }, 0);
    return () => clearTimeout(timer);
  }, [from, slice, firstDrawn]);

  const shown = Math.min(from, Math.max(0, items.length - slice));
  // The numbers of an ordered list go on from the items not yet drawn.
  const start = type === "ol" ? ((props.start as number | undefined) ?? 1) + shown : undefined;
  return createElement(
    type,
    { ...props, ref: element, ...(start === undefined || start === 1 ? {} : { start }) },
    items.slice(shown),
  );
}
