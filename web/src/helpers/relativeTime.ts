// The age of a conversation as the sidebar shows it: one amount and its unit.
import { timeText } from "../strings";
import { timestampMs } from "./timestamp";

const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

/**
 * The age of a runtime timestamp (`updated_at`) at `now`. A time later than
 * `now` reads as just now; a text that is no timestamp has no age to show.
 */
export function formatRelativeTime(timestamp: string, now: number = Date.now()): string {
  const then = timestampMs(timestamp);
  if (Number.isNaN(then)) return "";
  const age = now - then;
  if (age < MINUTE_MS) return timeText.justNow;
  if (age < HOUR_MS) return timeText.minutes(Math.floor(age / MINUTE_MS));
  if (age < DAY_MS) return timeText.hours(Math.floor(age / HOUR_MS));
  return timeText.days(Math.floor(age / DAY_MS));
}
