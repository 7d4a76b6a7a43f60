// The models page in the desktop program: deleting a model asks first, in
// the program's own dialog over its window, with the page's question and
// buttons in the page's language; cancelling keeps the model, confirming
// deletes it.
import { afterAll, beforeAll, expect, test } from "vitest";
import { GEMMA, QWEN3, installTinyModel } from "../journey";
import { eventually, makeDesktop } from "./desktopProgram";
import type { Desktop, Program, RuntimeAccess } from "./desktopProgram";

// Where the page draws what the journey touches in the 1180 × 780 window.
const AT = {
  modelsInSidebar: [60, 712],
  deleteOfFirstInstalled: [1104, 199],
} as const;

let desktop: Desktop;
beforeAll(async () => {
  desktop = await makeDesktop();
  await installTinyModel(desktop.home, QWEN3.file);
  await installTinyModel(desktop.home, GEMMA.file);
});
afterAll(() => desktop.remove());

async function installed(runtime: RuntimeAccess): Promise<string[]> {
  const { models } = await runtime.call<{ models: { id: string; installed: boolean }[] }>(
    "GET",
    "/v1/models",
  );
  return models.filter((model) => model.installed).map((model) => model.id);
}

/** The dialog the last click opened: the program's one window besides the main one. */
async function dialogOf(program: Program): Promise<string> {
  const [dialog] = await eventually("the dialog", async () => {
    const others = await program.otherWindows();
    return others.length > 0 ? others : undefined;
  });
  return dialog;
}

const gone = (program: Program, dialog: string) =>
  eventually("the dialog to close", async () =>
    (await program.otherWindows()).includes(dialog) ? undefined : true,
  );

test("deleting a model asks in the program's own dialog", async () => {
  const program = await desktop.start();
  try {
    const runtime = await program.runtime();
    await eventually("the runtime's health", () => runtime.call("GET", "/v1/health"));
    await eventually("the page drawn", async () => ((await program.drawn()) ? true : undefined));
    await program.click(...AT.modelsInSidebar);
    await new Promise((done) => setTimeout(done, 1500));
    await program.shot("desktop-models-01-page");

    // Cancelled: the model stays.
    await program.click(...AT.deleteOfFirstInstalled);
    const asked = await dialogOf(program);
    const seen = await program.describe(asked);
    expect(seen.title).toBe("Kesto");
    await new Promise((done) => setTimeout(done, 500));
    await program.shotWithPopups("desktop-models-02-delete-dialog");
    await program.keyIn(asked, "Escape");
    await gone(program, asked);
    expect((await installed(runtime)).sort()).toEqual([GEMMA.id, QWEN3.id].sort());

    // Confirmed with the dialog's right-hand button, "确定": the model goes.
    await program.click(...AT.deleteOfFirstInstalled);
    const again = await dialogOf(program);
    const { width, height } = await program.describe(again);
    await program.clickIn(again, Math.round(width * 0.75), height - 15);
    await gone(program, again);
    await eventually("the model deleted", async () =>
      (await installed(runtime)).length === 1 ? true : undefined,
    );
    await new Promise((done) => setTimeout(done, 800));
    await program.shot("desktop-models-03-deleted");
    expect((await program.close()) ?? -1).toBe(0);
  } finally {
    await program.kill();
  }
});
