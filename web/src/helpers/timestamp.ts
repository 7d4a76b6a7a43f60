// The runtime writes RFC 3339 times with up to nine fraction digits. Engines
// disagree on anything past three, so the page reads them with this parser and
// nothing else; two times compare exactly, to the nanosecond.

interface Timestamp {
  /** Whole milliseconds since 1970 (UTC). */
  epochMs: number;
  /** Nanoseconds past `epochMs`, 0 to 999,999. */
  subMsNanos: number;
}

const RFC3339 =
  /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

function daysInMonth(year: number, month: number): number {
  if (month === 2) return year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0) ? 29 : 28;
  return month === 4 || month === 6 || month === 9 || month === 11 ? 30 : 31;
}

/** Reads a timestamp text; null when it is not an RFC 3339 date and time. */
function parseTimestamp(text: string): Timestamp | null {
  const m = RFC3339.exec(text);
  if (m === null) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  const offsetSign = m[9] === "-" ? -1 : 1;
  const offsetHours = m[10] === undefined ? 0 : Number(m[10]);
  const offsetMinutes = m[11] === undefined ? 0 : Number(m[11]);
  if (
    month < 1 ||
    month > 12 ||
    day < 1 ||
    day > daysInMonth(year, month) ||
    hour > 23 ||
    minute > 59 ||
    second > 60 ||
    offsetHours > 23 ||
    offsetMinutes > 59
  ) {
    return null;
  }
  const date = new Date(0);
  // setUTCFullYear keeps years below 100 as they are, unlike Date.UTC.
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, 0);
  const nanos = Number((m[7] ?? "").padEnd(9, "0"));
  const offsetMs = offsetSign * (offsetHours * 60 + offsetMinutes) * 60_000;
  return {
    epochMs: date.getTime() - offsetMs + Math.floor(nanos / 1_000_000),
    subMsNanos: nanos % 1_000_000,
  };
}

/** Milliseconds since 1970, or NaN when the text is not a timestamp. */
export function timestampMs(text: string): number {
  return parseTimestamp(text)?.epochMs ?? NaN;
}

/** Below 0 when a is earlier than b, 0 when equal, above 0 when later; null when either is unreadable. */
export function compareTimestamps(a: string, b: string): number | null {
  const x = parseTimestamp(a);
  const y = parseTimestamp(b);
  if (x === null || y === null) return null;
  return x.epochMs !== y.epochMs ? x.epochMs - y.epochMs : x.subMsNanos - y.subMsNanos;
}
