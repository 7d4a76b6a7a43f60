// A long list mounted in stages: the entries a window can show at once first,
// the rest in batches, each after the frame before it has been drawn. A
// thousand entries mounted in one go hold the first frame of the list back by
// the style and layout of all of them, though only a screenful is in view.
// The list keeps a place for the entries still to come, so that its length,
// and with it what the window draws, stays the same while they arrive.
import { useEffect, useState } from "react";

/** More than the tallest window shows at once. */
export const FIRST_STAGE = 60;
export const LATER_STAGE = 200;

/** Calls `run` once the next frame has been drawn; gives the means to cancel. */
function afterNextFrame(run: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(run, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

/**
 * How many of `total` entries to mount now. Once the whole list has been
 * mounted, every later length is mounted whole at once: the stages only
 * spread the first big load.
 */
export function useStagedCount(total: number): number {
  const [count, setCount] = useState(FIRST_STAGE);
  useEffect(() => {
    if (count >= total) return;
    return afterNextFrame(() =>
      setCount((now) => (now + LATER_STAGE >= total ? Infinity : now + LATER_STAGE)),
    );
  }, [count, total]);
  return count;
}
