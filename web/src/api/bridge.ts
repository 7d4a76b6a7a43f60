// The desktop program's command bridge. The framework defines one object on
// the page's global object before the page's script runs; a plain browser has
// none, and that absence is the page's one test for where it runs.

/** The global name under which the desktop framework puts its bridge. */
export const BRIDGE_GLOBAL = "__hostBridge";

interface DesktopBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  channel(onmessage: (message: unknown) => void): unknown;
}

function bridge(): DesktopBridge | undefined {
  const candidate = (globalThis as Record<string, unknown>)[BRIDGE_GLOBAL];
  return candidate !== null && typeof candidate === "object"
    ? (candidate as DesktopBridge)
    : undefined;
}

export function isDesktopShell(): boolean {
  return bridge() !== undefined;
}

/**
 * Invokes a command of the desktop program. The host rejects with a plain
 * text; it becomes an Error with that message, so that every caller reads
 * failures the same way.
 */
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const target = bridge();
  if (target === undefined) throw new Error(`Command ${command} not found`);
  try {
    return (await target.invoke(command, args)) as T;
  } catch (failure) {
    throw failure instanceof Error ? failure : new Error(String(failure));
  }
}

/**
 * A channel through which the host sends a stream of messages to one
 * callback (the updater's progress). It is passed inside a command's
 * arguments.
 */
export function createChannel<T>(onMessage: (message: T) => void): unknown {
  const target = bridge();
  if (target === undefined) throw new Error("Channels need the desktop program");
  return target.channel((message) => onMessage(message as T));
}
