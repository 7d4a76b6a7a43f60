// The frame as a user meets it, against the built runtime.
import {
  act,
  cleanup,
  configure,
  fireEvent,
  render,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { AppRoot } from "../AppRoot";
import { apiCreateChat, apiDeleteChat, apiGetChat, apiListChats, apiRenameChat } from "../api";
import type { Chat } from "../api";
import { useChatStore } from "../stores";
import { frameText, timeText } from "../strings";
import { installBridge, removeBridge, startRuntime, type RunningRuntime } from "../testing/runtime";
import { FIRST_STAGE, LATER_STAGE } from "./useStagedCount";

// The runtime answers slowly on a busy machine; waiting longer only costs a failing run.
configure({ asyncUtilTimeout: 20_000 });

let runtime: RunningRuntime;

beforeAll(async () => {
  runtime = await startRuntime();
  installBridge(async () => runtime.connection);
});

afterAll(async () => {
  removeBridge();
  await runtime.stop();
});

beforeEach(async () => {
  for (const known of await apiListChats()) await apiDeleteChat(known.id);
  useChatStore.setState({ chats: [], streamingChatIds: {}, streamAborters: {}, error: null });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

/** Conversations with these titles ("" for none), as the runtime lists them. */
async function seed(titles: string[]): Promise<Chat[]> {
  for (const title of titles) {
    const chat = await apiCreateChat("m");
    if (title !== "") await apiRenameChat(chat.id, title);
  }
  return apiListChats();
}

async function showFrame(path: string) {
  window.history.replaceState(null, "", path);
  const view = render(<AppRoot />);
  await waitFor(() => expect(useChatStore.getState().loading).toBe(false));
  return view.container;
}

// A press as a mouse makes it: button down, up, then the click.
function press(element: Element) {
  fireEvent.mouseDown(element);
  fireEvent.mouseUp(element);
  fireEvent.click(element);
}

const items = () => [...document.querySelectorAll(".conversation-item")];
const titles = () =>
  items().map((item) => item.querySelector(".conversation-main > span")?.textContent);
const openMenus = () =>
  items().flatMap((item, index) =>
    item.querySelector(".conversation-menu-root.open [role=menu]") ? [index] : [],
  );
const more = (index: number) => items()[index].querySelector(".conversation-more")!;
const modal = () => document.querySelector(".modal");

function openMenuAction(index: number, action: string) {
  press(more(index));
  press(screen.getByRole("menuitem", { name: action.trim() }));
}

type FetchSpy = { mock: { calls: Parameters<typeof fetch>[] } };

function countRequests(spy: FetchSpy, method: string) {
  return spy.mock.calls.filter(([, init]) => init?.method === method).length;
}

describe("the conversation list", () => {
  it("shows the label and the empty text without conversations", async () => {
    const frame = await showFrame("/");
    expect(frame.querySelector(".sidebar-label")?.textContent).toBe(frameText.recentChats);
    expect(frame.querySelector(".sidebar-empty")?.textContent).toBe(frameText.noChats);
    expect(items()).toHaveLength(0);
  });

  it("lists the runtime's conversations in order and goes where its buttons say", async () => {
    const listed = await seed(["周报", "", "旅行计划"]);
    const [first, second, third] = listed;
    await showFrame(`/c/${second.id}`);
    expect(titles()).toEqual(listed.map((chat) => chat.title || frameText.untitledChat));
    expect(titles()).toContain(frameText.untitledChat);
    expect(items().map((item) => item.querySelector("small")?.textContent)).toEqual(
      listed.map(() => timeText.justNow),
    );
    expect(items().map((item) => item.className)).toEqual([
      "conversation-item menu-down",
      "conversation-item active",
      "conversation-item",
    ]);
    expect(more(0).getAttribute("aria-label")).toBe(frameText.chatActionsLabel(first.title));
    expect(more(1).getAttribute("aria-label")).toBe(
      frameText.chatActionsLabel(frameText.untitledChat),
    );

    const steps = [
      { press: () => items()[2].querySelector(".conversation-main")!, path: `/c/${third.id}` },
      {
        press: () => screen.getByRole("button", { name: frameText.models.trim() }),
        path: "/models",
      },
      {
        press: () => screen.getByRole("button", { name: frameText.settings.trim() }),
        path: "/settings",
      },
      { press: () => screen.getByRole("button", { name: frameText.newChat }), path: "/" },
    ];
    for (const step of steps) {
      const entries = window.history.length;
      press(step.press());
      expect(window.location.pathname).toBe(step.path);
      expect(window.history.length, `${step.path} is a new history entry`).toBe(entries + 1);
      const activeTitles = items().flatMap((item, index) =>
        item.classList.contains("active") ? [titles()[index]] : [],
      );
      expect(activeTitles).toEqual(step.path === `/c/${third.id}` ? [third.title] : []);
      const activeLinks = [...document.querySelectorAll(".sidebar-bottom button.active")];
      expect(activeLinks.map((link) => link.textContent)).toEqual(
        step.path === "/models"
          ? [frameText.models]
          : step.path === "/settings"
            ? [frameText.settings]
            : [],
      );
    }
  });

  it("mounts a long list in stages, in order, holding the place of the rest", async () => {
    await showFrame("/");
    const stamp = "2026-01-02T03:04:05Z";
    const many: Chat[] = Array.from({ length: FIRST_STAGE + LATER_STAGE + 40 }, (_, i) => ({
      id: `chat-${i}`,
      title: `会话 ${i}`,
      model: "m",
      created_at: stamp,
      updated_at: stamp,
      messages: [],
    }));
    const rest = () => document.querySelector<HTMLElement>(".conversation-rest");
    act(() => useChatStore.setState({ chats: many }));
    expect(items()).toHaveLength(FIRST_STAGE);
    expect(rest()?.style.getPropertyValue("--rest")).toBe(String(many.length - FIRST_STAGE));
    await waitFor(() => expect(items()).toHaveLength(many.length));
    expect(titles()).toEqual(many.map((chat) => chat.title));
    expect(rest()).toBeNull();

    // Once whole, the list follows its store at once.
    const newest = { ...many[0], id: "chat-new", title: "最新的会话" };
    act(() => useChatStore.getState().upsert(newest, true));
    expect(titles()).toEqual([newest.title, ...many.map((chat) => chat.title)]);
    expect(rest()).toBeNull();
  });

  it("keeps at most one menu open and closes it on a press outside or Escape", async () => {
    await seed(["一", "二", "三"]);
    const frame = await showFrame("/");
    const cases = [
      { name: "its own button again", act: () => press(more(0)), open: [] },
      { name: "another entry's button", act: () => press(more(2)), open: [2] },
      {
        name: "a press inside the menu",
        act: () => fireEvent.mouseDown(screen.getByRole("menu")),
        open: [0],
      },
      {
        name: "a press in the main panel",
        act: () => press(frame.querySelector(".main-panel")!),
        open: [],
      },
      {
        name: "a press on another entry's title",
        act: () => fireEvent.mouseDown(items()[1].querySelector(".conversation-main")!),
        open: [],
      },
      { name: "Escape", act: () => fireEvent.keyDown(document, { key: "Escape" }), open: [] },
    ];
    for (const { name, act, open } of cases) {
      press(more(0));
      expect(openMenus(), `${name}: opened`).toEqual([0]);
      expect(more(0).getAttribute("aria-expanded")).toBe("true");
      act();
      expect(openMenus(), name).toEqual(open);
      expect(more(0).getAttribute("aria-expanded"), name).toBe(String(open.includes(0)));
      fireEvent.keyDown(document, { key: "Escape" });
    }
  });
});

describe("the rename dialog", () => {
  it("starts from the shown title, trims what it saves and ignores blanks and a second press", async () => {
    const [untitled] = await seed([""]);
    await showFrame("/");
    openMenuAction(0, frameText.rename);
    expect(openMenus()).toEqual([]);
    const input = within(modal() as HTMLElement).getByRole("textbox") as HTMLInputElement;
    expect(input.value).toBe(frameText.untitledChat);
    expect(document.activeElement).toBe(input);
    expect(input.maxLength).toBe(60);
    const save = screen.getByRole("button", { name: frameText.save });

    const patches = vi.spyOn(globalThis, "fetch");
    fireEvent.change(input, { target: { value: " \t  " } });
    expect(save).toHaveProperty("disabled", true);
    fireEvent.submit(input.form!);
    expect(modal()).not.toBeNull();

    fireEvent.change(input, { target: { value: "  周报  " } });
    expect(save).toHaveProperty("disabled", false);
    press(save);
    expect(save.textContent).toBe(frameText.saving);
    expect(save).toHaveProperty("disabled", true);
    press(save);
    fireEvent.submit(input.form!);
    await waitFor(() => expect(modal()).toBeNull());
    expect(countRequests(patches, "PATCH")).toBe(1);
    expect(titles()).toEqual(["周报"]);
    expect((await apiGetChat(untitled.id)).title).toBe("周报");
  });

  it("stays open with the runtime's text when the rename fails; Escape clears it", async () => {
    const [chat] = await seed(["旧名"]);
    await showFrame("/");
    await apiDeleteChat(chat.id);
    const refusal = await apiRenameChat(chat.id, "新名").catch((failure: Error) => failure.message);
    expect(refusal).toBeTruthy();

    openMenuAction(0, frameText.rename);
    fireEvent.change(within(modal() as HTMLElement).getByRole("textbox"), {
      target: { value: "新名" },
    });
    press(screen.getByRole("button", { name: frameText.save }));
    await waitFor(() =>
      expect(document.querySelector(".modal .inline-error")?.textContent).toBe(refusal),
    );
    expect(screen.getByRole("button", { name: frameText.save })).toHaveProperty("disabled", false);
    expect(titles()).toEqual(["旧名"]);

    fireEvent.keyDown(document, { key: "Escape" });
    expect(modal()).toBeNull();
    openMenuAction(0, frameText.rename);
    expect(document.querySelector(".modal .inline-error")).toBeNull();
  });
});

describe("the dialogs", () => {
  it("close by their backdrop, close button, 取消 and Escape, not by a press inside", async () => {
    await seed([""]);
    await showFrame("/");
    const closers = [
      {
        name: "backdrop",
        act: () => fireEvent.mouseDown(document.querySelector(".modal-backdrop")!),
      },
      { name: "close button", act: () => press(screen.getByTitle(frameText.close)) },
      { name: "cancel", act: () => press(screen.getByRole("button", { name: frameText.cancel })) },
      { name: "Escape", act: () => fireEvent.keyDown(document, { key: "Escape" }) },
    ];
    for (const action of [frameText.rename, frameText.remove]) {
      for (const { name, act } of closers) {
        openMenuAction(0, action);
        fireEvent.mouseDown(document.querySelector(".modal h2")!);
        expect(modal(), `${action}, ${name}: a press inside`).not.toBeNull();
        act();
        expect(modal(), `${action}, ${name}`).toBeNull();
      }
    }
  });
});

describe("the delete dialog", () => {
  it("asks about the shown title and leaves the page only when it deletes the one on screen", async () => {
    const cases = [
      {
        name: "the conversation on screen",
        target: 0,
        path: (chats: Chat[]) => `/c/${chats[0].id}`,
        after: () => "/",
      },
      {
        name: "another conversation",
        target: 1,
        path: (chats: Chat[]) => `/c/${chats[0].id}`,
        after: (chats: Chat[]) => `/c/${chats[0].id}`,
      },
    ];
    for (const { name, target, path, after } of cases) {
      for (const known of await apiListChats()) await apiDeleteChat(known.id);
      const listed = await seed(["", ""]);
      await showFrame(path(listed));
      openMenuAction(target, frameText.remove);
      expect(document.querySelector(".modal p")?.textContent).toBe(
        frameText.deleteQuestion(frameText.untitledChat),
      );
      const deletes = vi.spyOn(globalThis, "fetch");
      const confirm = screen.getByRole("button", { name: frameText.deleteConfirm });
      press(confirm);
      expect(confirm.textContent, name).toBe(frameText.deleting);
      press(confirm);
      await waitFor(() => expect(modal(), name).toBeNull());
      expect(countRequests(deletes, "DELETE"), name).toBe(1);
      expect(window.location.pathname, name).toBe(after(listed));
      const left = listed.filter((_, index) => index !== target).map((chat) => chat.id);
      expect(
        (await apiListChats()).map((chat) => chat.id),
        name,
      ).toEqual(left);
      expect(items(), name).toHaveLength(1);
      cleanup();
      vi.restoreAllMocks();
    }
  });

  it("stops a reply still streaming into the conversation before it deletes it", async () => {
    const [chat] = await seed(["写作中"]);
    await showFrame(`/c/${chat.id}`);
    const order: string[] = [];
    useChatStore.getState().setStreaming(chat.id, true);
    useChatStore.getState().setStreamAborter(chat.id, () => order.push("stop"));
    const fetch = globalThis.fetch;
    vi.spyOn(globalThis, "fetch").mockImplementation((input, init) => {
      if (init?.method === "DELETE") order.push("delete");
      return fetch(input, init);
    });
    openMenuAction(0, frameText.remove);
    press(screen.getByRole("button", { name: frameText.deleteConfirm }));
    await waitFor(() => expect(modal()).toBeNull());
    expect(order).toEqual(["stop", "delete"]);
    expect(window.location.pathname).toBe("/");
  });

  it("stays open with the runtime's text when the delete fails and keeps the list", async () => {
    const [chat] = await seed(["已不在"]);
    await showFrame("/");
    await apiDeleteChat(chat.id);
    const refusal = await apiDeleteChat(chat.id).catch((failure: Error) => failure.message);
    openMenuAction(0, frameText.remove);
    press(screen.getByRole("button", { name: frameText.deleteConfirm }));
    await waitFor(() =>
      expect(document.querySelector(".modal .inline-error")?.textContent).toBe(refusal),
    );
    expect(screen.getByRole("button", { name: frameText.deleteConfirm })).toHaveProperty(
      "disabled",
      false,
    );
    expect(titles()).toEqual(["已不在"]);
  });
});
