import type { RuntimeConnection } from "./types";

/** Every request carries the JSON media type, so that each one is preflighted. */
export function runtimeHeaders(connection: RuntimeConnection, extra?: HeadersInit): Headers {
  const headers = new Headers(extra);
  headers.set("Content-Type", "application/json");
  if (connection.token !== "") headers.set("Authorization", `Bearer ${connection.token}`);
  return headers;
}
