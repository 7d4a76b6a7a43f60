// The two kinds of streamed answers: download progress and chat answers.
import { readNdjson } from "./ndjson";
import type { AnswerEvent, OnProgress, OnStreamEvent } from "./types";

interface StreamEvent {
  type?: unknown;
  [field: string]: unknown;
}

const isObject = (value: unknown): value is StreamEvent =>
  value !== null && typeof value === "object" && !Array.isArray(value);

function asEvent(value: unknown): StreamEvent {
  return isObject(value) ? value : {};
}

// Missing, null, zero and empty all read as 0, and so does anything else that
// is not a number, so that nothing downstream draws NaN.
function asNumber(value: unknown): number {
  const n = Number(value ?? 0);
  return Number.isFinite(n) ? n : 0;
}

/**
 * Reads a download stream: progress goes to `onProgress`; an `error` event
 * ends the read with its text (or `fallback`), even when the runtime then
 * ends the stream normally. The end of the stream is success, `done` or not.
 */
export async function readDownloadStream(
  response: Response,
  onProgress: OnProgress,
  missingStream: string,
  fallback: string,
): Promise<void> {
  if (response.body === null) throw new Error(missingStream);
  await readNdjson(response.body, (value) => {
    const event = asEvent(value);
    if (event.type === "progress") {
      onProgress(asNumber(event.percent), asNumber(event.completed), asNumber(event.total));
    } else if (event.type === "error") {
      const text = event.error === undefined || event.error === null ? "" : String(event.error);
      throw new Error(text === "" ? fallback : text);
    }
  });
}

/**
 * Reads an answer stream, handing every event on unchanged. A line that is
 * not an object (null, a list, a number) is no event and is passed over, as
 * an event of an unknown type is.
 */
export async function readAnswerStream(
  response: Response,
  onStreamEvent: OnStreamEvent,
  missingStream: string,
): Promise<void> {
  if (response.body === null) throw new Error(missingStream);
  await readNdjson(response.body, (value) => {
    if (isObject(value)) onStreamEvent(value as AnswerEvent);
  });
}
