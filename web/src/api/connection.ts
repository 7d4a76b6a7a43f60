// Where the runtime listens and which token it wants, asked once per page load.
import { invoke, isDesktopShell } from "./bridge";
import type { RuntimeConnection } from "./types";

/** The runtime's own defaults when it is started by itself. */
export const BROWSER_CONNECTION: RuntimeConnection = {
  base_url: "http://127.0.0.1:11588",
  token: "",
};

// Kept for the page's life, a rejected one too: a shell that could not tell
// the connection once will not tell it later either.
let connectionPromise: Promise<RuntimeConnection> | undefined;

export function getRuntimeConnection(): Promise<RuntimeConnection> {
  if (connectionPromise === undefined) {
    connectionPromise = isDesktopShell()
      ? invoke<RuntimeConnection>("runtime_connection")
      : Promise.resolve(BROWSER_CONNECTION);
  }
  return connectionPromise;
}

/**
 * The shell's word on a runtime that will not come (another Kesto holds the
 * data folder), asked afresh: it may have learned it after the page asked
 * for the connection. Undefined while it has none, and in a browser.
 */
export async function shellRefusal(): Promise<string | undefined> {
  if (!isDesktopShell()) return undefined;
  try {
    await invoke<RuntimeConnection>("runtime_connection");
    return undefined;
  } catch (failure) {
    return failure instanceof Error ? failure.message : String(failure);
  }
}
