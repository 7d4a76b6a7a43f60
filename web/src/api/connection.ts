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
