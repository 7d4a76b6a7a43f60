import type { RuntimeConnection } from "./types";

/** Every request carries the JSON media type, so that each one is preflighted. */
export function runtimeHeaders(connection: RuntimeConnection): Headers {
  const headers = new Headers({ "Content-Type": "application/json" });
  if (connection.token !== "") headers.set("Authorization", `Bearer ${connection.token}`);
  return headers;
}
