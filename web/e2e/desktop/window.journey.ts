// The desktop program as its user meets it: started as a user starts it,
// driven by pointer and keyboard, closed by the window manager's close.
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { binary } from "../../src/testing/runtime";
import { GEMMA, QWEN3, engineScript, installTinyModel, tinyModelEngine } from "../journey";
import {
  WINDOW_TITLE,
  childrenNamed,
  chooseInFileDialog,
  ended,
  eventually,
  makeDesktop,
} from "./desktopProgram";
import type { Desktop, Program, RuntimeAccess } from "./desktopProgram";

// Where the page draws what the journey touches in the 1180 × 780 window.
const AT = {
  composerText: [700, 675],
  modelButton: [400, 716],
  // The installed models open the picker's list, in catalogue order.
  pickerSecondInstalled: [500, 349],
  attachButton: [540, 716],
  firstLineOfAnswer: [400, 154],
} as const;

interface Chat {
  id: string;
  model: string;
  updated_at: string;
  messages: {
    role: string;
    content: string;
    created_at: string;
    attachments?: { name: string }[];
  }[];
}

let desktop: Desktop;
beforeAll(async () => {
  desktop = await makeDesktop();
  // Two models; the program's first choice is the first in the catalogue.
  await installTinyModel(desktop.home, QWEN3.file);
  await installTinyModel(desktop.home, GEMMA.file);
});
afterAll(() => desktop.remove());

async function newestChat(runtime: RuntimeAccess): Promise<Chat | undefined> {
  const { chats } = await runtime.call<{ chats: { id: string; updated_at: string }[] }>(
    "GET",
    "/v1/chats",
  );
  if (chats.length === 0) return undefined;
  return runtime.call<Chat>("GET", `/v1/chats/${chats[0].id}`);
}

/**
 * The newest conversation once its last reply has ended: the runtime stamps
 * the conversation when an answer completes, after the reply was appended.
 */
async function finishedAnswer(runtime: RuntimeAccess): Promise<Chat | undefined> {
  const latest = await newestChat(runtime);
  const reply = latest?.messages.at(-1);
  if (latest === undefined || reply?.role !== "assistant" || reply.content === "") return undefined;
  return Date.parse(latest.updated_at) > Date.parse(reply.created_at) ? latest : undefined;
}

/** Clicks into the composer, types, and sends with Enter. */
async function send(program: Program, text: string): Promise<void> {
  await program.click(...AT.composerText);
  await program.type(text);
  await program.key("Return");
}

/** Closes the window and checks that the runtime and its engine went with it. */
async function closeAndCheck(program: Program, runtime: RuntimeAccess): Promise<void> {
  const engines = await childrenNamed(runtime.pid, "llama-server");
  engines.push(...(await childrenNamed(runtime.pid, "kesto-fake-llama-server")));
  expect(await program.close()).toBe(0);
  await ended("the runtime to end", runtime.pid);
  for (const engine of engines) await ended("the engine to end", engine);
}

test("window, a conversation with the tiny model, the attachment dialog, closing", async () => {
  // The real engine, named as a user names one, set as the tiny model wants
  // it: with a thread per core and the file mapped, a small or busy machine
  // takes minutes over its first answer.
  const program = await desktop.start({ KESTO_LLAMA_SERVER: await tinyModelEngine(desktop.root) });
  try {
    const window = await program.window();
    expect(window.title).toBe(WINDOW_TITLE);
    expect([window.width, window.height]).toEqual([1180, 780]);
    expect([window.minWidth, window.minHeight]).toEqual([900, 620]);
    const runtime = await program.runtime();
    await eventually("the runtime's health", () => runtime.call("GET", "/v1/health"));
    await eventually("the page drawn", async () => ((await program.drawn()) ? true : undefined));
    // The page asks the runtime for its models and conversations once drawn.
    await new Promise((done) => setTimeout(done, 1500));
    await program.shot("desktop-01-window");

    // The user picks the second installed model in the composer's picker.
    await program.click(...AT.modelButton);
    await new Promise((done) => setTimeout(done, 500));
    await program.shot("desktop-02-model-picker");
    await program.click(...AT.pickerSecondInstalled);

    await send(program, "hello kesto");
    const chat = await eventually(
      "the answer stored",
      () => finishedAnswer(runtime),
      180_000,
    ).catch(async (failure: unknown) => {
      await program.shot("desktop-03-no-answer");
      throw failure;
    });
    expect(chat.messages[0]).toMatchObject({ role: "user", content: "hello kesto" });
    expect(chat.model).toBe(GEMMA.id);
    await new Promise((done) => setTimeout(done, 1000));
    await program.shot("desktop-03-conversation");

    // The attachment button opens the system's file dialog; the user types a path.
    const notes = join(desktop.root, "notes.md");
    await writeFile(notes, "# 本地笔记\n");
    await program.click(...AT.attachButton);
    const closed = await chooseInFileDialog(program, notes);
    expect(closed).toBe(true);
    await new Promise((done) => setTimeout(done, 500));
    await program.shot("desktop-04-attachment-picked");
    await send(program, "read this");
    const withFile = await eventually("the message with its file", async () => {
      const latest = await newestChat(runtime);
      const question = latest?.messages.findLast((message) => message.role === "user");
      return question?.content === "read this" ? question : undefined;
    });
    expect(withFile.attachments?.map((file) => file.name)).toEqual(["notes.md"]);

    await closeAndCheck(program, runtime);
  } finally {
    await program.kill();
  }
});

test("after a restart: the chosen model, a link opening in the system's handler", async () => {
  const script = join(desktop.root, "engine-script");
  await writeFile(script, engineScript({ answer: ["[项目主页](https://example.com/kesto)"] }));
  const program = await desktop.start({
    KESTO_LLAMA_SERVER: binary("kesto-fake-llama-server"),
    FAKE_ENGINE_SCRIPT: script,
  });
  try {
    const runtime = await program.runtime();
    await eventually("the runtime's health", () => runtime.call("GET", "/v1/health"));
    await eventually("the page drawn", async () => ((await program.drawn()) ? true : undefined));
    // The page asks the runtime for its models and conversations once drawn.
    await new Promise((done) => setTimeout(done, 1500));
    await program.shot("desktop-05-restarted");
    // A new conversation uses the model chosen before the restart.
    await program.click(125, 86);
    await send(program, "link please");
    const chat = await eventually("the answer with the link", async () => {
      const latest = await newestChat(runtime);
      return latest?.messages.at(-1)?.content.includes("example.com") ? latest : undefined;
    });
    expect(chat.model).toBe(GEMMA.id);
    await new Promise((done) => setTimeout(done, 800));

    await program.click(...AT.firstLineOfAnswer);
    const opened = await eventually("the link handler", async () => {
      const links = await desktop.openedLinks();
      return links.length > 0 ? links : undefined;
    });
    expect(opened).toEqual(["https://example.com/kesto"]);
    await new Promise((done) => setTimeout(done, 800));
    await program.shot("desktop-06-link-opened-outside");
    // The window still shows the page: it still sends.
    await send(program, "still here");
    await eventually("the next message", async () => {
      const latest = await newestChat(runtime);
      return latest?.messages.some((message) => message.content === "still here")
        ? true
        : undefined;
    });
    expect((await program.window()).title).toBe(WINDOW_TITLE);

    await closeAndCheck(program, runtime);
  } finally {
    await program.kill();
  }
});
