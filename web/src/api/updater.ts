// The update check and install through the desktop framework's updater
// plugin, and the two choices the user can store against an offered update.
import { createChannel, invoke } from "./bridge";

const SKIPPED_KEY = "kesto.updater.skipped";
const SNOOZED_UNTIL_KEY = "kesto.updater.snoozed_until";
/** How long closing the panel keeps the prompt quiet. */
const SNOOZE_MS = 86_400_000;

/** The offered update as the updater plugin describes it. */
export interface OfferedUpdate {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: unknown;
}

export type UpdateCheck =
  | { kind: "none" }
  | { kind: "skipped" }
  | { kind: "snoozed" }
  | { kind: "available"; update: OfferedUpdate }
  | { kind: "error"; message: string };

/** What the plugin sends on the install's channel. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

function failureMessage(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

export async function checkForUpdate(): Promise<UpdateCheck> {
  let update: OfferedUpdate | null;
  try {
    update = await invoke<OfferedUpdate | null>("plugin:updater|check", {});
  } catch (failure) {
    return { kind: "error", message: failureMessage(failure) };
  }
  if (update === null || update === undefined) return { kind: "none" };
  // The skip comes first: a skipped version stays hidden after the snooze ran out.
  if (localStorage.getItem(SKIPPED_KEY) === update.version) return { kind: "skipped" };
  const snoozedUntil = Number(localStorage.getItem(SNOOZED_UNTIL_KEY) || 0);
  // NaN compares false, so a stored value that is not a number does not snooze.
  if (snoozedUntil > Date.now()) return { kind: "snoozed" };
  return { kind: "available", update };
}

/** Received bytes as a whole percent of the total, halves rounded up; 0 while the size is unknown. */
export function downloadPercent(received: number, total: number): number {
  return total > 0 ? Math.round((received / total) * 100) : 0;
}

export async function installUpdate(
  update: OfferedUpdate,
  onPercent: (percent: number) => void,
): Promise<void> {
  let total = 0;
  let received = 0;
  const onEvent = createChannel<DownloadEvent>((message) => {
    if (message.event === "Started") {
      total = message.data?.contentLength || 0;
    } else if (message.event === "Progress") {
      received += message.data.chunkLength;
      onPercent(downloadPercent(received, total));
    }
  });
  await invoke("plugin:updater|download_and_install", { onEvent, rid: update.rid });
  await invoke("plugin:process|restart");
}

export function skipUpdate(version: string): void {
  localStorage.setItem(SKIPPED_KEY, version);
}

export function snoozeUpdate(): void {
  localStorage.setItem(SNOOZED_UNTIL_KEY, String(Date.now() + SNOOZE_MS));
}
