import { describe, expect, it } from "vitest";
import { readNdjson } from "./ndjson";

const encoder = new TextEncoder();

// A stream that hands out the given byte chunks, and tells whether it was cancelled.
function chunked(chunks: Uint8Array[]) {
  const state = { cancelled: false, pulled: 0 };
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      const next = chunks[state.pulled++];
      if (next === undefined) controller.close();
      else controller.enqueue(next);
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return { stream, state };
}

// Splits the UTF-8 bytes of `text` at the given byte offsets.
function splitBytes(text: string, offsets: number[]): Uint8Array[] {
  const bytes = encoder.encode(text);
  const cuts = [0, ...offsets, bytes.length];
  return cuts.slice(1).map((end, i) => bytes.slice(cuts[i], end));
}

async function collect(chunks: Uint8Array[]): Promise<unknown[]> {
  const events: unknown[] = [];
  await readNdjson(chunked(chunks).stream, (event) => events.push(event));
  return events;
}

describe("readNdjson", () => {
  const body = '{"type":"message","content":"你好"}\n{"type":"done"}\n';
  const expected = [{ type: "message", content: "你好" }, { type: "done" }];
  // "你" starts at byte 29 of the body: offset 30 cuts inside it.
  const cases: { name: string; chunks: Uint8Array[]; events: unknown[] }[] = [
    { name: "the whole body at once", chunks: splitBytes(body, []), events: expected },
    {
      name: "split inside a multi-byte character",
      chunks: splitBytes(body, [30, 31]),
      events: expected,
    },
    { name: "split inside a line", chunks: splitBytes(body, [5, 20, 41]), events: expected },
    {
      name: "one byte a chunk",
      chunks: splitBytes(body, [...Array(60).keys()].slice(1)),
      events: expected,
    },
    {
      name: "several lines in one chunk",
      chunks: splitBytes('{"n":1}\n{"n":2}\n{"n":3}\n', []),
      events: [{ n: 1 }, { n: 2 }, { n: 3 }],
    },
    {
      name: "blank and white-space lines are skipped",
      chunks: splitBytes('\n{"n":1}\n\n  \t\n{"n":2}\n\n', [9]),
      events: [{ n: 1 }, { n: 2 }],
    },
    {
      name: "CR LF line ends",
      chunks: splitBytes('{"n":1}\r\n{"n":2}\r\n', [8]),
      events: [{ n: 1 }, { n: 2 }],
    },
    {
      name: "a last line without a line feed",
      chunks: splitBytes('{"n":1}\n{"n":2}', [10]),
      events: [{ n: 1 }, { n: 2 }],
    },
    {
      name: "a byte-order mark at the start",
      chunks: [
        new Uint8Array([0xef, 0xbb]),
        new Uint8Array([0xbf, ...encoder.encode('{"n":1}\n')]),
      ],
      events: [{ n: 1 }],
    },
    {
      name: "an invalid byte becomes the replacement character",
      chunks: [encoder.encode('{"s":"a'), new Uint8Array([0xff]), encoder.encode('b"}\n')],
      events: [{ s: "a\ufffdb" }],
    },
    { name: "an empty stream", chunks: [], events: [] },
  ];
  it.each(cases)("$name", async ({ chunks, events }) => {
    expect(await collect(chunks)).toEqual(events);
  });

  it("stops at a bad line with the parser's error, delivers what came before and cancels the stream", async () => {
    const { stream, state } = chunked([
      encoder.encode('{"n":1}\n{"n":\n'),
      encoder.encode('{"n":3}\n'),
    ]);
    const events: unknown[] = [];
    await expect(readNdjson(stream, (event) => events.push(event))).rejects.toBeInstanceOf(
      SyntaxError,
    );
    expect(events).toEqual([{ n: 1 }]);
    expect(state.cancelled).toBe(true);
    expect(state.pulled).toBe(1);
  });

  it("stops with the callback's own failure and cancels the stream", async () => {
    const { stream, state } = chunked([
      encoder.encode('{"n":1}\n{"n":2}\n'),
      encoder.encode('{"n":3}\n'),
    ]);
    const seen: unknown[] = [];
    const failure = new Error("callback failed");
    await expect(
      readNdjson(stream, (event) => {
        seen.push(event);
        throw failure;
      }),
    ).rejects.toBe(failure);
    expect(seen).toEqual([{ n: 1 }]);
    expect(state.cancelled).toBe(true);
  });

  it("rejects with the stream's own failure", async () => {
    const failure = new Error("reset");
    let pulls = 0;
    const stream = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (pulls++ === 0) controller.enqueue(encoder.encode('{"n":1}\n'));
        else controller.error(failure);
      },
    });
    const events: unknown[] = [];
    await expect(readNdjson(stream, (event) => events.push(event))).rejects.toBe(failure);
    expect(events).toEqual([{ n: 1 }]);
  });

  it("does not cancel a stream it read to the end", async () => {
    const { stream, state } = chunked([encoder.encode('{"n":1}\n')]);
    await readNdjson(stream, () => undefined);
    expect(state.cancelled).toBe(false);
  });
});
