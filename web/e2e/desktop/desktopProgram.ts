// The desktop program as a user starts it, under the X server and session bus
// that run-under-x makes: a throw-away data and settings folder, real pointer
// and keyboard input through xdotool, screenshots of the window, and the
// processes the program started, found through /proc.
import { execFile, spawn } from "node:child_process";
import type { ChildProcess } from "node:child_process";
import { chmod, mkdir, mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { binary } from "../../src/testing/runtime";
import { outputDir } from "../journey";
import { freePort, inspectPage } from "./pageInspector";
import type { PageInspector } from "./pageInspector";

const run = promisify(execFile);
const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms));

export const WINDOW_TITLE = "Kesto · 放心问，只在本机答";
const IDENTIFIER = "life.mirel.kesto";
const testsDir = join(binary(""), "..", "tests");

/** Polls until `done` gives a value other than undefined; fails after `ms`. */
export async function eventually<T>(
  what: string,
  done: () => Promise<T | undefined>,
  ms = 60_000,
): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await done().catch(() => undefined);
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting: ${what}`);
    await sleep(100);
  }
}

interface ProcessInfo {
  pid: number;
  parent: number;
  name: string;
  state: string;
}

async function processInfo(pid: number): Promise<ProcessInfo | undefined> {
  const stat = await readFile(`/proc/${pid}/stat`, "utf8").catch(() => "");
  const open = stat.indexOf("(");
  const close = stat.lastIndexOf(")");
  if (open < 0 || close < 0) return undefined;
  const rest = stat.slice(close + 2).split(" ");
  return { pid, name: stat.slice(open + 1, close), state: rest[0], parent: Number(rest[1]) };
}

export async function alive(pid: number): Promise<boolean> {
  const info = await processInfo(pid);
  return info !== undefined && info.state !== "Z";
}

/** Waits until the process `pid` has ended; `what` names it when it does not. */
export async function ended(what: string, pid: number): Promise<void> {
  await eventually(what, async () => ((await alive(pid)) ? undefined : true));
}

/** Live children of `parent` with that command name. */
export async function childrenNamed(parent: number, name: string): Promise<number[]> {
  const out: number[] = [];
  for (const entry of await readdir("/proc")) {
    const pid = Number(entry);
    if (!Number.isInteger(pid) || pid <= 0) continue;
    const info = await processInfo(pid);
    if (info?.parent === parent && info.name === name && info.state !== "Z") out.push(pid);
  }
  return out;
}

const nulSeparated = async (path: string) =>
  (await readFile(path, "utf8")).split("\0").filter((part) => part !== "");

export interface RuntimeAccess {
  pid: number;
  call<T = unknown>(method: string, path: string, body?: unknown): Promise<T>;
}

export interface SeenWindow {
  id: string;
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
  title: string;
}

/**
 * Answers the system's file dialog, which the last click opened, with `path`.
 * Keys sent while the dialog still builds itself are lost, so the path is
 * typed again until the dialog has taken it. Only the dialog counts: a
 * tooltip of the page is a window of its own too.
 */
export async function chooseInFileDialog(program: Program, path: string): Promise<boolean> {
  const [dialog] = await eventually("the file dialog", async () => {
    const others = await program.otherWindows();
    return others.length > 0 ? others : undefined;
  });
  const dialogGone = async () =>
    (await program.otherWindows()).includes(dialog) ? undefined : true;
  for (let attempt = 0; attempt < 10; attempt++) {
    await program.typeInto(dialog, path);
    const closed = await eventually("the dialog to close", dialogGone, 5_000).then(
      () => true,
      () => false,
    );
    if (closed) return true;
  }
  return false;
}

/** A throw-away user: data and settings folders, and a recording link handler. */
export interface Desktop {
  root: string;
  /** The program's data folder (XDG_DATA_HOME joined with its identifier). */
  home: string;
  /** The addresses the system's link handler was asked to open, one a line. */
  openedLinks(): Promise<string[]>;
  /** Starts the program; `inspect` opens the web view's inspector for `Program.page`. */
  start(env?: Record<string, string>, options?: { inspect?: boolean }): Promise<Program>;
  remove(): Promise<void>;
}

export interface Program {
  pid: number;
  output(): string;
  window(): Promise<SeenWindow>;
  runtime(): Promise<RuntimeAccess>;
  /** The page in the window, read through the inspector (started with `inspect`). */
  page(): Promise<PageInspector>;
  /** Sizes the window as a window manager does; resolves once the window has that size. */
  resize(width: number, height: number): Promise<void>;
  /** Screenshot of the main window as NAME.png in the output folder; resolves with its path. */
  shot(name: string): Promise<string>;
  /** The window with the popups it opened (a select's list): the screen's corner it sits in. */
  shotWithPopups(name: string): Promise<string>;
  /** Whether the window shows more than its background: the page has drawn. */
  drawn(): Promise<boolean>;
  click(x: number, y: number): Promise<void>;
  /** Moves the pointer over a point without pressing anything. */
  hover(x: number, y: number): Promise<void>;
  /** Turns the mouse wheel over a point: down by `steps` notches, up when negative. */
  wheel(x: number, y: number, steps: number): Promise<void>;
  type(text: string): Promise<void>;
  key(...keys: string[]): Promise<void>;
  /** Focuses a dialog, replaces its location text with `text` and presses Enter. */
  typeInto(window: string, text: string): Promise<void>;
  /** Other visible windows of the program (dialogs). */
  otherWindows(): Promise<string[]>;
  /** The title and size of a window of the program, as the window manager sees them. */
  describe(window: string): Promise<{ title: string; width: number; height: number }>;
  /** Clicks at a point of a window of the program (a dialog's button). */
  clickIn(window: string, x: number, y: number): Promise<void>;
  /** Presses keys in a window of the program, which gets the focus first. */
  keyIn(window: string, ...keys: string[]): Promise<void>;
  /** Closes the window as a window manager does; resolves with the exit code. */
  close(): Promise<number | null>;
  /**
   * Ends the program at once; resolves once it and its runtime are gone, so
   * that the next program owns the session's name and the data folder.
   */
  kill(): Promise<void>;
}

export async function makeDesktop(): Promise<Desktop> {
  const root = await mkdtemp(join(tmpdir(), "kesto-desktop-"));
  const data = join(root, "data");
  const config = join(root, "config");
  const record = join(root, "opened-links");
  // The system's link handler: a desktop entry for web addresses, made the
  // default through the XDG default-application settings.
  const handler = join(root, "record-link");
  await writeFile(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  await chmod(handler, 0o755);
  await mkdir(join(data, "applications"), { recursive: true });
  await writeFile(
    join(data, "applications", "journey-browser.desktop"),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=Journey browser",
      `Exec=${handler} %u`,
      "MimeType=x-scheme-handler/http;x-scheme-handler/https;",
      "NoDisplay=true",
      "",
    ].join("\n"),
  );
  await mkdir(config, { recursive: true });
  await writeFile(
    join(config, "mimeapps.list"),
    [
      "[Default Applications]",
      "x-scheme-handler/http=journey-browser.desktop",
      "x-scheme-handler/https=journey-browser.desktop",
      "",
    ].join("\n"),
  );
  const home = join(data, IDENTIFIER);
  await mkdir(home, { recursive: true });

  return {
    root,
    home,
    async openedLinks() {
      const text = await readFile(record, "utf8").catch(() => "");
      return text.split("\n").filter((line) => line !== "");
    },
    async start(env = {}, { inspect = false } = {}) {
      const inspectorPort = inspect ? await freePort() : undefined;
      const inspector: Record<string, string> =
        inspectorPort === undefined
          ? {}
          : { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}` };
      return startProgram(
        root,
        { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config, ...inspector, ...env },
        inspectorPort,
      );
    },
    remove: () => rm(root, { recursive: true, force: true }),
  };
}

async function startProgram(
  root: string,
  extra: Record<string, string>,
  inspectorPort: number | undefined,
): Promise<Program> {
  const env: Record<string, string> = {};
  for (const [key, value] of Object.entries(process.env)) {
    if (value !== undefined && !key.startsWith("KESTO_") && !/_proxy$/i.test(key)) env[key] = value;
  }
  Object.assign(env, extra);
  let output = "";
  const child: ChildProcess = spawn(binary("kesto"), [], {
    env,
    cwd: root,
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.stdout?.on("data", (text) => (output += text));
  child.stderr?.on("data", (text) => (output += text));
  const exited = new Promise<number | null>((done) => child.once("exit", (code) => done(code)));
  const pid = child.pid!;

  const xdotool = async (...args: string[]) => (await run("xdotool", args)).stdout;
  const window = async (): Promise<SeenWindow> => {
    const { stdout } = await run(join(testsDir, "x11-window"), ["find", String(pid)]);
    const [sizes, title] = stdout.split("\n");
    const [width, height, minWidth, minHeight] = sizes.split(" ").map(Number);
    const ids = (await xdotool("search", "--onlyvisible", "--pid", String(pid))).split("\n");
    let id = "";
    for (const candidate of ids.filter(Boolean)) {
      if ((await xdotool("getwindowname", candidate)).trim() === title) id = candidate;
    }
    return { id, width, height, minWidth, minHeight, title };
  };
  const mainWindow = () =>
    eventually("the main window", () => window().then((w) => (w.id ? w : undefined)));
  let inspected: Promise<PageInspector> | undefined;

  return {
    pid,
    output: () => output,
    window: mainWindow,
    async runtime() {
      const runtime = await eventually("the runtime", async () => {
        for (const candidate of await childrenNamed(pid, "kesto-runtime")) {
          // Its own command line can be read a moment after the name changed.
          if ((await nulSeparated(`/proc/${candidate}/cmdline`)).length === 3) return candidate;
        }
        return undefined;
      });
      const args = await nulSeparated(`/proc/${runtime}/cmdline`);
      const base = `http://${args[2]}`;
      const environ = await nulSeparated(`/proc/${runtime}/environ`);
      const token = (environ.find((entry) => entry.startsWith("KESTO_TOKEN=")) ?? "").slice(12);
      return {
        pid: runtime,
        async call(method, path, body) {
          const response = await fetch(`${base}${path}`, {
            method,
            headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
            body: body === undefined ? undefined : JSON.stringify(body),
          });
          if (!response.ok) throw new Error(`${method} ${path}: ${response.status}`);
          return (await response.json()) as never;
        },
      };
    },
    page() {
      if (inspectorPort === undefined) throw new Error("the program was started without inspect");
      inspected ??= inspectPage(inspectorPort);
      return inspected;
    },
    async resize(width, height) {
      const { id } = await mainWindow();
      await xdotool("windowsize", "--sync", id, String(width), String(height));
      await eventually(`the window at ${width} × ${height}`, async () => {
        const seen = await window();
        return seen.width === width && seen.height === height ? true : undefined;
      });
    },
    async shot(name) {
      const { id } = await mainWindow();
      await mkdir(outputDir, { recursive: true });
      const path = join(outputDir, `${name}.png`);
      await run("import", ["-window", id, path]);
      return path;
    },
    async shotWithPopups(name) {
      const { width, height } = await mainWindow();
      await mkdir(outputDir, { recursive: true });
      const path = join(outputDir, `${name}.png`);
      // Without a window manager the window sits in the screen's top left corner.
      await run("import", ["-window", "root", "-crop", `${width}x${height}+0+0`, path]);
      return path;
    },
    async drawn() {
      const { id } = await mainWindow();
      const frame = join(root, "frame.png");
      await run("import", ["-window", id, frame]);
      const { stdout } = await run("identify", ["-format", "%k", frame]);
      return Number(stdout) > 16;
    },
    async click(x, y) {
      const { id } = await mainWindow();
      await xdotool("windowfocus", "--sync", id);
      await xdotool("mousemove", "--window", id, "--sync", String(x), String(y));
      await xdotool("click", "1");
    },
    async hover(x, y) {
      const { id } = await mainWindow();
      await xdotool("mousemove", "--window", id, "--sync", String(x), String(y));
    },
    async wheel(x, y, steps) {
      const { id } = await mainWindow();
      // No --sync: it waits for the pointer to move, and it may be there already.
      await xdotool("mousemove", "--window", id, String(x), String(y));
      const button = steps < 0 ? "4" : "5";
      await xdotool("click", "--repeat", String(Math.abs(steps)), "--delay", "30", button);
    },
    async type(text) {
      await xdotool("type", "--delay", "30", text);
    },
    async key(...keys) {
      await xdotool("key", ...keys);
    },
    async typeInto(window, text) {
      await xdotool(
        "windowfocus",
        "--sync",
        window,
        "key",
        "ctrl+l",
        "ctrl+a",
        "type",
        "--delay",
        "20",
        text,
      );
      await xdotool("key", "Return");
    },
    async otherWindows() {
      const { title } = await mainWindow();
      const ids = (await xdotool("search", "--onlyvisible", "--pid", String(pid))).split("\n");
      const out: string[] = [];
      for (const id of ids.filter(Boolean)) {
        const name = (await xdotool("getwindowname", id)).trim();
        if (name !== title) out.push(id);
      }
      return out;
    },
    async describe(id) {
      const title = (await xdotool("getwindowname", id)).trim();
      const geometry = await xdotool("getwindowgeometry", "--shell", id);
      const value = (key: string) => Number(new RegExp(`${key}=(\\d+)`).exec(geometry)?.[1]);
      return { title, width: value("WIDTH"), height: value("HEIGHT") };
    },
    async clickIn(id, x, y) {
      await xdotool("windowfocus", "--sync", id);
      await xdotool("mousemove", "--window", id, "--sync", String(x), String(y));
      await xdotool("click", "1");
    },
    async keyIn(id, ...keys) {
      await xdotool("windowfocus", "--sync", id, "key", ...keys);
    },
    async close() {
      await run(join(testsDir, "x11-window"), ["close", String(pid)]);
      return exited;
    },
    async kill() {
      if (inspected !== undefined) (await inspected.catch(() => undefined))?.close();
      const runtimes = await childrenNamed(pid, "kesto-runtime");
      if (child.exitCode === null) child.kill("SIGKILL");
      await exited;
      // The runtime follows its parent by the parent-death signal.
      for (const runtime of runtimes) await ended("the runtime to end", runtime);
    },
  };
}
