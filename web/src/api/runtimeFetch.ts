// The one request function of the page: address, headers, the readiness gate,
// and one user-facing text for every failure.
import { runtimeText } from "../strings";
import { getRuntimeConnection } from "./connection";
import { runtimeHeaders } from "./headers";
import { waitForRuntime } from "./readiness";
import type { RuntimeConnection } from "./types";

export interface RuntimeRequest {
  method?: string;
  body?: string;
  signal?: AbortSignal;
}

/**
 * The failure of a request that the runtime did not take: it could not be
 * sent, or it was answered with a failure status. A failure while a success
 * answer's body is read is the web view's own and not one of these: by then
 * the runtime has taken the request.
 */
export class RequestNotTakenError extends Error {}

/**
 * The failure of a request that went out and got no answer: it could not be
 * sent, or its connection broke before the answer's status came. A network
 * failure does not say how far the request got, so the runtime may have
 * taken it; a caller for whom that matters reads the runtime's state back.
 */
export class RequestUnansweredError extends Error {}

const notTaken = (failure: unknown) =>
  new RequestNotTakenError(failure instanceof Error ? failure.message : String(failure), {
    cause: failure,
  });

export async function runtimeFetch(path: string, options: RuntimeRequest = {}): Promise<Response> {
  let connection: RuntimeConnection;
  try {
    connection = await getRuntimeConnection();
    await waitForRuntime(connection);
  } catch (failure) {
    throw notTaken(failure);
  }
  let response: Response;
  try {
    response = await fetch(`${connection.base_url}${path}`, {
      method: options.method ?? "GET",
      body: options.body,
      signal: options.signal,
      headers: runtimeHeaders(connection),
    });
  } catch (failure) {
    // The caller tells its own abort apart by its signal; keep it unchanged.
    if (options.signal?.aborted) throw failure;
    throw new RequestUnansweredError(runtimeText.connectFailed, { cause: failure });
  }
  if (!response.ok) throw new RequestNotTakenError(await failureText(response));
  return response;
}

async function failureText(response: Response): Promise<string> {
  let body: unknown = null;
  try {
    body = await response.json();
  } catch {
    // Not JSON (the router's plain-text 404, for one): there is no error text.
  }
  const error = (body as { error?: unknown } | null)?.error;
  return typeof error === "string" && error !== "" ? error : runtimeText.status(response.status);
}
