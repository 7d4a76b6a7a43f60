// Types of the browser start-up, for the tests that use it.
import type { BrowserContext } from "playwright-core";

export declare function launchChromium(
  profile: string,
  options?: { viewport?: { width: number; height: number }; args?: string[] },
): Promise<BrowserContext>;

export declare function hostBridgeStandIn(connection: { base_url: string; token: string }): void;

export declare function serveBuiltPage(): Promise<{ origin: string; close(): Promise<void> }>;
