import { expect, it } from "vitest";
import { formatBytes } from "./formatBytes";

const GIB = 1024 ** 3;

it.each([
  [0, "0 B"],
  [1, "1 B"],
  [1023, "1023 B"],
  [1024, "1.0 KB"],
  [1536, "1.5 KB"],
  [10_188, "9.9 KB"],
  [10_230, "10.0 KB"],
  [10_240, "10 KB"],
  [1_048_575, "1024 KB"],
  [1_048_576, "1.0 MB"],
  [675_569_344, "644 MB"],
  [GIB - 1, "1024 MB"],
  [GIB, "1.0 GB"],
  [1.25 * GIB, "1.3 GB"],
  [10 * GIB, "10 GB"],
  [-1, "—"],
  [Number.NaN, "—"],
  [Number.POSITIVE_INFINITY, "—"],
])("formatBytes(%s) is %j", (bytes, text) => {
  expect(formatBytes(bytes)).toBe(text);
});
