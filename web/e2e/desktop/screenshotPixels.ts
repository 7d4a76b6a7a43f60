// The pixels of a window screenshot, for checks of what the window painted
// where.
import { execFile } from "node:child_process";
import { promisify } from "node:util";

const run = promisify(execFile);

export interface Box {
  left: number;
  top: number;
  /** Exclusive. */
  right: number;
  /** Exclusive. */
  bottom: number;
}

export interface Pixels {
  width: number;
  height: number;
  /** Three bytes a pixel, rows top to bottom. */
  rgb: Buffer;
}

/** Reads a PNG into plain RGB through ImageMagick's stream tool. */
export async function readPixels(path: string): Promise<Pixels> {
  const { stdout: size } = await run("identify", ["-format", "%w %h", path]);
  const [width, height] = size.split(" ").map(Number);
  const { stdout } = await run("stream", ["-map", "rgb", "-storage-type", "char", path, "-"], {
    encoding: "buffer",
    maxBuffer: width * height * 3 + 1024,
  });
  if (stdout.length !== width * height * 3) throw new Error(`${path}: ${stdout.length} bytes`);
  return { width, height, rgb: stdout };
}

/** The brightness of a pixel, 0 to 255. */
export function lightness(pixels: Pixels, x: number, y: number): number {
  const at = (y * pixels.width + x) * 3;
  return (pixels.rgb[at] * 299 + pixels.rgb[at + 1] * 587 + pixels.rgb[at + 2] * 114) / 1000;
}

/** How many pixels inside `box` have the colour "#rrggbb" (within 2 on each channel). */
export function countColour(pixels: Pixels, hex: string, box: Box): number {
  const want = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
  let count = 0;
  for (let y = Math.max(0, box.top); y < Math.min(pixels.height, box.bottom); y++) {
    for (let x = Math.max(0, box.left); x < Math.min(pixels.width, box.right); x++) {
      const at = (y * pixels.width + x) * 3;
      if (want.every((value, channel) => Math.abs(pixels.rgb[at + channel] - value) <= 2)) count++;
    }
  }
  return count;
}

/**
 * How much of what `before` shows dark inside `box` still shows through in
 * `after`: of the dark pixels whose neighbours 5 to the left and right were
 * plain background, the share that `after` paints darker than both of those
 * neighbours. Whatever covers the box without letting it through (an opaque
 * panel, or one over a blurred copy) leaves only the chance overlaps of its
 * own content.
 */
export function showThrough(
  before: Pixels,
  after: Pixels,
  box: Box,
): { dark: number; share: number } {
  let dark = 0;
  let through = 0;
  for (let y = Math.max(0, box.top); y < Math.min(before.height, box.bottom); y++) {
    for (let x = Math.max(5, box.left); x < Math.min(before.width - 5, box.right); x++) {
      if (lightness(before, x, y) >= 128) continue;
      if (lightness(before, x - 5, y) < 200 || lightness(before, x + 5, y) < 200) continue;
      dark++;
      const here = lightness(after, x, y);
      if (lightness(after, x - 5, y) - here > 3 && lightness(after, x + 5, y) - here > 3) through++;
    }
  }
  return { dark, share: dark === 0 ? 0 : through / dark };
}
