// Types of the browser session, for the tests that drive it.
import type { Page } from "playwright-core";

export declare const MODEL: { id: string; filename: string };

export declare function engineScript(answer: {
  reasoning?: string[];
  answer?: string[];
  end?: "done" | "hang" | "close";
}): string;

export interface ChatSession {
  page: Page;
  origin: string;
  baseUrl: string;
  setAnswer(text: string): void;
  /** The parsed answer, or the text of a streamed one. */
  api<T = unknown>(path: string, body?: unknown): Promise<T>;
  close(): Promise<void>;
}

export declare function startSession(options: {
  buildDir: string;
  viewport?: { width: number; height: number };
  engineEnv?: Record<string, string>;
  homeFiles?: Record<string, string>;
}): Promise<ChatSession>;
