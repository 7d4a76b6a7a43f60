// A scripted stand-in for the desktop framework's bridge object.
import { BRIDGE_GLOBAL } from "../api/bridge";

export interface ScriptedBridge {
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  calls: string[];
}

/** Puts a bridge object on the global object that answers `runtime_connection`. */
export function installBridge(answer: () => Promise<unknown>): ScriptedBridge {
  const bridge: ScriptedBridge = {
    calls: [],
    invoke(command) {
      bridge.calls.push(command);
      return command === "runtime_connection"
        ? answer()
        : Promise.reject(`Command ${command} not found`);
    },
  };
  (globalThis as Record<string, unknown>)[BRIDGE_GLOBAL] = bridge;
  return bridge;
}

export function removeBridge(): void {
  delete (globalThis as Record<string, unknown>)[BRIDGE_GLOBAL];
}
