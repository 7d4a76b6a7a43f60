// The one request function of the page: address, headers, the readiness gate,
// and one user-facing text for every failure.
import { runtimeText } from "../strings";
import { getRuntimeConnection } from "./connection";
import { runtimeHeaders } from "./headers";
import { waitForRuntime } from "./readiness";

export interface RuntimeRequest {
  method?: string;
  body?: string;
  signal?: AbortSignal;
  headers?: HeadersInit;
}

export async function runtimeFetch(path: string, options: RuntimeRequest = {}): Promise<Response> {
  const connection = await getRuntimeConnection();
  const headers = runtimeHeaders(connection, options.headers);
  await waitForRuntime(connection);
  let response: Response;
  try {
    response = await fetch(`${connection.base_url}${path}`, {
      method: options.method ?? "GET",
      body: options.body,
      signal: options.signal,
      headers,
    });
  } catch (failure) {
    // The caller tells its own abort apart by its signal; keep it unchanged.
    if (options.signal?.aborted) throw failure;
    throw new Error(runtimeText.connectFailed);
  }
  if (!response.ok) throw new Error(await failureText(response));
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
