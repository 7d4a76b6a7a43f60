import { afterEach, expect, it, vi } from "vitest";

afterEach(() => {
  vi.unstubAllGlobals();
});

const answer = (body: string) =>
  new Response(body, { status: 200, headers: { "Content-Type": "application/json" } });

it("asks for the conversation list before the page first draws; the frame takes that answer", async () => {
  document.body.innerHTML = '<div id="root"></div>';
  const root = document.getElementById("root")!;
  const asked: string[] = [];
  // The list stays on its way until the frame has mounted, as a long one does.
  let sendList = () => {};
  const listSent = new Promise<void>((done) => (sendList = done));
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => {
      const path = new URL(url).pathname;
      asked.push(path);
      if (path !== "/v1/chats") return answer('{"models":[]}');
      await listSent;
      return answer(
        '{"chats":[{"id":"c1","title":"周报","model":"m","created_at":"2026-01-01T00:00:00Z",' +
          '"updated_at":"2026-01-01T00:00:00Z","messages":[]}]}',
      );
    }),
  );
  let askedAtFirstDraw: string[] | undefined;
  new MutationObserver((_, observer) => {
    askedAtFirstDraw = asked.slice();
    observer.disconnect();
  }).observe(root, { childList: true });
  // Counts the refreshes asked for: the page's own and the frame's.
  const { useChatStore } = await import("./stores");
  const refresh = useChatStore.getState().refresh;
  let refreshes = 0;
  useChatStore.setState({
    refresh: () => {
      refreshes++;
      return refresh();
    },
  });

  await import("./main");
  await vi.waitFor(() => expect(refreshes).toBeGreaterThanOrEqual(2));
  expect(askedAtFirstDraw).toContain("/v1/chats");
  sendList();
  await vi.waitFor(() =>
    expect(root.querySelector(".conversation-main")?.textContent).toContain("周报"),
  );
  expect(asked.filter((path) => path === "/v1/chats")).toHaveLength(1);
});
