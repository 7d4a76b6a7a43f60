// A scripted stand-in for the desktop framework's bridge object.
import { BRIDGE_GLOBAL } from "../api/bridge";

export interface ScriptedBridge {
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  calls: string[];
}

export type CommandScript = Record<string, () => Promise<unknown>>;

/**
 * Puts a bridge object on the global object that answers `runtime_connection`
 * and the scripted commands; the host rejects with plain texts, as these may.
 */
export function installBridge(
  answer: () => Promise<unknown>,
  commands: CommandScript = {},
): ScriptedBridge {
  const bridge: ScriptedBridge = {
    calls: [],
    invoke(command) {
      bridge.calls.push(command);
      if (command === "runtime_connection") return answer();
      return commands[command]?.() ?? Promise.reject(`Command ${command} not found`);
    },
  };
  (globalThis as Record<string, unknown>)[BRIDGE_GLOBAL] = bridge;
  return bridge;
}

export function removeBridge(): void {
  delete (globalThis as Record<string, unknown>)[BRIDGE_GLOBAL];
}

/** Answers one command with its arguments; channels arrive as the page made them. */
export type CommandAnswer = (args: Record<string, unknown>) => Promise<unknown>;

export interface CommandBridge {
  calls: { command: string; args: Record<string, unknown> }[];
}

/**
 * Puts a bridge object on the global object that answers the scripted
 * commands and refuses every other as the framework does. A channel is the
 * page's callback itself, so a script can send it messages directly.
 */
export function installCommandBridge(scripts: Record<string, CommandAnswer>): CommandBridge {
  const bridge: CommandBridge & {
    invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
    channel(onmessage: (message: unknown) => void): unknown;
  } = {
    calls: [],
    invoke(command, args = {}) {
      bridge.calls.push({ command, args });
      const script = scripts[command];
      return script ? script(args) : Promise.reject(`Command ${command} not found`);
    },
    channel(onmessage) {
      return onmessage;
    },
  };
  (globalThis as Record<string, unknown>)[BRIDGE_GLOBAL] = bridge;
  return bridge;
}
