import { byteUnits } from "../strings";

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

// One decimal below 10, none from 10 on; Math.round rounds halves upwards.
function short(value: number): string {
  return value < 10 ? (Math.round(value * 10) / 10).toFixed(1) : String(Math.round(value));
}

/** A byte count as a short text: "1023 B", "1.0 KB", "644 MB", "10 GB"; "—" for no count. */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "—";
  if (bytes === 0) return `0${byteUnits.bytes}`;
  if (bytes < KIB) return `${bytes}${byteUnits.bytes}`;
  const k = bytes / KIB;
  if (k < KIB) return `${short(k)}${byteUnits.kilobytes}`;
  const g = bytes / GIB;
  if (g >= 1) return `${short(g)}${byteUnits.gigabytes}`;
  return `${short(bytes / MIB)}${byteUnits.megabytes}`;
}
