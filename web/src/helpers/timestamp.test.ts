import { describe, expect, it } from "vitest";
import { compareTimestamps, timestampMs } from "./timestamp";

describe("timestampMs", () => {
  const base = Date.UTC(2026, 11, 16, 11, 5, 9);
  it.each([
    ["2026-12-16T11:05:09Z", base],
    ["2026-12-16T11:05:09.5Z", base + 500],
    ["2026-12-16T11:05:09.123Z", base + 123],
    ["2026-12-16T11:05:09.123456789Z", base + 123],
    ["2026-12-16T11:05:09.999999999Z", base + 999],
    ["2026-12-16t11:05:09z", base],
    ["2026-12-16T19:05:09+08:00", base],
    ["2026-12-16T06:35:09.25-04:30", base + 250],
    ["2024-02-29T00:00:00Z", Date.UTC(2024, 1, 29)],
    ["0099-01-01T00:00:00Z", -59042995200000],
  ])("%s", (text, ms) => {
    expect(timestampMs(text)).toBe(ms);
  });

  it.each([
    "",
    "yesterday",
    "2026-12-16",
    "2026-12-16 11:05:09Z",
    "2026-12-16T11:05:09",
    "2026-12-16T11:05:09.Z",
    "2026-12-16T11:05:09.1234567890Z",
    "2026-13-01T00:00:00Z",
    "2026-02-29T00:00:00Z",
    "2026-04-31T00:00:00Z",
    "2026-12-16T24:00:00Z",
    "2026-12-16T11:60:00Z",
    "2026-12-16T11:05:09+24:00",
  ])("%j is not a timestamp", (text) => {
    expect(timestampMs(text)).toBeNaN();
  });
});

describe("compareTimestamps", () => {
  it.each([
    // Differences beyond the millisecond count, whatever digits each side writes.
    ["2026-12-16T11:05:09.123456Z", "2026-12-16T11:05:09.123457Z", -1],
    ["2026-12-16T11:05:09.123457Z", "2026-12-16T11:05:09.123456789Z", 1],
    ["2026-12-16T11:05:09.1Z", "2026-12-16T11:05:09.100000000Z", 0],
    ["2026-12-16T11:05:09.123Z", "2026-12-16T11:05:09.122999999Z", 1],
    ["2026-12-16T11:05:09.9Z", "2026-12-16T11:05:10Z", -1],
    ["2026-12-16T19:05:09+08:00", "2026-12-16T11:05:09Z", 0],
  ])("%s against %s", (a, b, sign) => {
    expect(Math.sign(compareTimestamps(a, b)!)).toBe(sign);
  });

  it("cannot compare what it cannot read", () => {
    expect(compareTimestamps("2026-12-16T11:05:09Z", "soon")).toBeNull();
  });
});
