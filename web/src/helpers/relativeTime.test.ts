import { describe, expect, it } from "vitest";
import { formatRelativeTime } from "./relativeTime";
import { timeText } from "../strings";

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;

describe("formatRelativeTime", () => {
  // The runtime writes up to nine fraction digits; the age counts from the
  // millisecond the text names.
  const stored = "2026-03-01T12:00:00.123456789Z";
  const storedMs = Date.UTC(2026, 2, 1, 12, 0, 0, 123);

  it("names whole minutes, hours and days, dropping the fraction", () => {
    const ages = [
      { age: 0, text: timeText.justNow },
      { age: 59 * SECOND, text: timeText.justNow },
      { age: 60 * SECOND, text: timeText.minutes(1) },
      { age: 59 * MINUTE + 59 * SECOND, text: timeText.minutes(59) },
      { age: HOUR, text: timeText.hours(1) },
      { age: 23 * HOUR + 59 * MINUTE, text: timeText.hours(23) },
      { age: 24 * HOUR, text: timeText.days(1) },
      { age: 49 * HOUR, text: timeText.days(2) },
      { age: 400 * 24 * HOUR, text: timeText.days(400) },
      { age: -5 * MINUTE, text: timeText.justNow },
    ];
    for (const { age, text } of ages) {
      expect(formatRelativeTime(stored, storedMs + age), `${age} ms`).toBe(text);
    }
  });

  it("reads every form the runtime writes and never answers NaN", () => {
    const now = Date.UTC(2026, 2, 1, 13, 0, 0, 0);
    const texts = [
      { timestamp: "2026-03-01T12:00:00Z", text: timeText.hours(1) },
      { timestamp: "2026-03-01T12:58:59.5Z", text: timeText.minutes(1) },
      { timestamp: "2026-03-01T12:58:00.000000001Z", text: timeText.minutes(2) },
      { timestamp: "2026-03-01T14:00:00+02:00", text: timeText.hours(1) },
      { timestamp: "", text: "" },
      { timestamp: "yesterday", text: "" },
      { timestamp: "2026-02-30T12:00:00Z", text: "" },
    ];
    for (const { timestamp, text } of texts) {
      expect(formatRelativeTime(timestamp, now), JSON.stringify(timestamp)).toBe(text);
    }
  });
});
