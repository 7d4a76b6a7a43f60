// Values that come far faster than the screen draws (a download reports every
// read, thousands a second) are applied once per frame, the newest of them:
// each is cheap to take, and the screen is never more than a frame behind.

export interface LatestPerFrame<T> {
  /** Takes a value; the newest one is applied at the next frame. */
  offer(value: T): void;
  /** Applies the value waiting, if any, at once. */
  flush(): void;
}

/** A frame may never come in a hidden window, nor without a screen; the value is applied then anyway. */
const LATEST_APPLY_MS = 100;

export function latestPerFrame<T>(apply: (value: T) => void): LatestPerFrame<T> {
  let waiting: { value: T } | null = null;
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  function flush() {
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    frame = null;
    timer = null;
    if (waiting === null) return;
    const { value } = waiting;
    waiting = null;
    apply(value);
  }

  return {
    offer(value) {
      waiting = { value };
      if (timer !== null) return;
      if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(flush);
      timer = setTimeout(flush, LATEST_APPLY_MS);
    },
    flush,
  };
}
