// The readiness gate: no request leaves before the runtime has answered its
// health route once. All requests of the page wait for the same check.
import { runtimeText } from "../strings";
import { shellRefusal } from "./connection";
import { runtimeHeaders } from "./headers";
import type { RuntimeConnection } from "./types";

/** Waits between health probes in milliseconds: 13 probes over about 6 s. */
export const RUNTIME_READY_BACKOFF_MS: readonly number[] = [
  100, 150, 200, 250, 300, 400, 500, 600, 750, 900, 1000, 1000,
];

// The running or passed check; cleared when a check fails, so that the next
// request starts a new one.
let readinessPromise: Promise<void> | undefined;

export function waitForRuntime(connection: RuntimeConnection): Promise<void> {
  if (readinessPromise === undefined) {
    readinessPromise = checkReadiness(connection).catch((failure: unknown) => {
      readinessPromise = undefined;
      throw failure;
    });
  }
  return readinessPromise;
}

type ProbeOutcome = "ready" | "unauthorized" | "failed";

async function probe(url: string, headers: Headers): Promise<ProbeOutcome> {
  try {
    const response = await fetch(url, { method: "GET", headers });
    // The body is of no interest; dropping it frees the connection.
    void response.body?.cancel().catch(() => undefined);
    if (response.ok) return "ready";
    return response.status === 401 ? "unauthorized" : "failed";
  } catch {
    return "failed";
  }
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function checkReadiness(connection: RuntimeConnection): Promise<void> {
  const url = `${connection.base_url}/v1/health`;
  const headers = runtimeHeaders(connection);
  for (let attempt = 0; ; attempt++) {
    const outcome = await probe(url, headers);
    if (outcome === "ready") return;
    if (outcome === "unauthorized") throw new Error(runtimeText.authFailed);
    // A runtime the shell saw turned away will never answer; say why at once.
    const refusal = await shellRefusal();
    if (refusal !== undefined) throw new Error(refusal);
    const wait = RUNTIME_READY_BACKOFF_MS[attempt];
    if (wait === undefined) throw new Error(runtimeText.startFailed);
    await sleep(wait);
  }
}
