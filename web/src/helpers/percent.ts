/**
 * The runtime's download percent is not capped at 100 (it counts bytes
 * against the catalogue's size), and the stores keep it as sent. Views clamp
 * it here where they draw a number or a bar width.
 */
export function clampPercent(value: number | undefined): number {
  if (value === undefined || !Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, value));
}
