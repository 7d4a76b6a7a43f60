import { expect, it } from "vitest";
import { clampPercent } from "./percent";

it.each([
  [0, 0],
  [42, 42],
  [100, 100],
  [104, 100],
  [-3, 0],
  [NaN, 0],
  [Infinity, 0],
  [undefined, 0],
])("clampPercent(%s) is %s", (value, shown) => {
  expect(clampPercent(value)).toBe(shown);
});
