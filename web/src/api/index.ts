export { BRIDGE_GLOBAL, createChannel, invoke, isDesktopShell } from "./bridge";
export { BROWSER_CONNECTION, getRuntimeConnection } from "./connection";
export { readNdjson } from "./ndjson";
export { RUNTIME_READY_BACKOFF_MS, waitForRuntime } from "./readiness";
export * from "./routes";
export { RequestNotTakenError, RequestUnansweredError, runtimeFetch } from "./runtimeFetch";
export type { RuntimeRequest } from "./runtimeFetch";
export type * from "./types";
