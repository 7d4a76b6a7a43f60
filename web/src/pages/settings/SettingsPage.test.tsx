// The settings page against the built runtime; a scripted peer only for a
// refusal the runtime never gives to the sizes the page offers.
import { cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { mkdir, readFile, rm } from "node:fs/promises";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { HealthRecord, RuntimeConnection } from "../../api";
import { BRIDGE_GLOBAL } from "../../api/bridge";
import { appText, settingsText } from "../../strings";
import { removeBridge, startPeer, startRuntime } from "../../testing/runtime";

// The runtime answers slowly on a busy machine; waiting longer only costs a failing run.
configure({ asyncUtilTimeout: 20_000 });

const host = globalThis as Record<string, unknown>;

/**
 * Opens the page as a fresh page load. With a connection it runs in the
 * desktop window, whose bridge tells the connection and the program's version.
 */
async function openPage(connection?: RuntimeConnection, appVersion = "0.1.1") {
  removeBridge();
  if (connection !== undefined) {
    host[BRIDGE_GLOBAL] = {
      invoke: async (command: string) => {
        if (command === "runtime_connection") return connection;
        if (command === "plugin:app|version") return appVersion;
        throw `Command ${command} not found`;
      },
    };
  }
  vi.resetModules();
  const { SettingsPage } = await import("./SettingsPage");
  return render(<SettingsPage />).container;
}

async function healthOf(connection: RuntimeConnection): Promise<HealthRecord> {
  return (await fetch(`${connection.base_url}/v1/health`)).json() as Promise<HealthRecord>;
}

const select = () => screen.getByRole("combobox") as HTMLSelectElement;
const loaded = () => waitFor(() => expect(select().disabled).toBe(false));
const errorLine = () => document.querySelector(".setting-error")?.textContent ?? null;

afterEach(() => {
  cleanup();
  removeBridge();
});

describe("SettingsPage", () => {
  it("shows the runtime's health with and without an engine, and both versions", async () => {
    const engines = [
      { name: "with an engine", llamaServer: undefined, line: () => settingsText.engineReady },
      {
        name: "without an engine",
        llamaServer: "/nonexistent/llama-server",
        line: (health: HealthRecord) => health.engine_message,
      },
    ];
    for (const { name, llamaServer, line } of engines) {
      const runtime = await startRuntime({ llamaServer });
      try {
        const health = await healthOf(runtime.connection);
        expect(health.engine_available, name).toBe(llamaServer === undefined);
        const page = await openPage(runtime.connection, "0.1.1");
        await screen.findByText(settingsText.runtimeReady);
        expect(page.querySelector(".status-dot")?.className, name).toBe("status-dot ok");
        expect(page.querySelector(".setting-row p")?.textContent, name).toBe(line(health));
        expect(line(health), name).not.toBe("");
        expect(page.querySelector(".setting-value")?.textContent, name).toBe(health.version);
        await waitFor(() =>
          expect(page.querySelector(".about-row > span")?.textContent).toBe("v0.1.1"),
        );
        expect(health.version).not.toBe("0.1.1");
        cleanup();
      } finally {
        await runtime.stop();
      }
    }
  });

  it("stores the chosen size in settings.json and shows it on the next opening", async () => {
    const runtime = await startRuntime();
    try {
      await openPage(runtime.connection);
      await loaded();
      expect(select().value).toBe("32768");
      expect([...select().options].map((option) => [option.value, option.text])).toEqual([
        ["8192", "8K"],
        ["16384", "16K"],
        ["32768", "32K"],
        ["65536", "64K"],
      ]);
      fireEvent.change(select(), { target: { value: "65536" } });
      // Until the runtime answers, the select shows what is stored.
      expect(select().value).toBe("32768");
      await waitFor(() => expect(select().value).toBe("65536"));
      expect(await readFile(join(runtime.home, "settings.json"), "utf8")).toBe(
        '{"context_length":65536}',
      );
      expect(errorLine()).toBeNull();

      cleanup();
      await openPage(runtime.connection);
      await loaded();
      expect(select().value).toBe("65536");
    } finally {
      await runtime.stop();
    }
  });

  it("keeps the stored size and shows why when a save fails, until the next change", async () => {
    const runtime = await startRuntime();
    const refusal = "上下文大小仅支持 8K、16K、32K 或 64K";
    // A runtime of another make that takes fewer sizes than the page offers.
    const narrow = await startPeer((request, response) => {
      const answer =
        request.method === "PUT"
          ? { status: 400, body: { error: refusal } }
          : { status: 200, body: { context_length: 16384 } };
      response
        .writeHead(answer.status, { "Content-Type": "application/json" })
        .end(JSON.stringify(answer.body));
    });
    // Where the runtime writes settings.json first, a folder: the write fails.
    const blocker = join(runtime.home, "settings.json.tmp");
    try {
      const cases = [
        {
          name: "the runtime cannot write its file",
          connection: runtime.connection,
          block: () => mkdir(blocker),
          unblock: () => rm(blocker, { recursive: true }),
          stored: "32768",
          text: settingsText.saveFailed,
        },
        {
          name: "the runtime refuses the size",
          connection: narrow.connection,
          block: async () => undefined,
          unblock: null,
          stored: "16384",
          text: refusal,
        },
      ];
      for (const { name, connection, block, unblock, stored, text } of cases) {
        await block();
        await openPage(connection);
        await loaded();
        expect(select().value, name).toBe(stored);
        fireEvent.change(select(), { target: { value: "8192" } });
        await waitFor(() => expect(errorLine(), name).toBe(text));
        expect(select().value, name).toBe(stored);
        expect(select().disabled, name).toBe(false);
        if (unblock !== null) {
          await unblock();
          fireEvent.change(select(), { target: { value: "8192" } });
          expect(errorLine(), `${name}: a new change clears the line`).toBeNull();
          await waitFor(() => expect(select().value, name).toBe("8192"));
        }
        cleanup();
      }
    } finally {
      await narrow.stop();
      await runtime.stop();
    }
  });

  it("shows a runtime it cannot use as not connected and keeps the select shut", async () => {
    const runtime = await startRuntime({ token: "ks_right" });
    try {
      const page = await openPage({ ...runtime.connection, token: "ks_wrong" });
      await waitFor(() => expect(errorLine()).toBe(settingsText.readFailed));
      expect(page.querySelector(".status-dot")?.className).toBe("status-dot warn");
      expect(page.querySelector(".setting-row strong")?.textContent).toBe(settingsText.runtimeDown);
      expect(page.querySelector(".setting-row p")?.textContent).toBe(
        settingsText.waitingForRuntime,
      );
      expect(page.querySelector(".setting-value")?.textContent).toBe(appText.missingValue);
      expect(select().disabled).toBe(true);
      expect(select().value).toBe("32768");
    } finally {
      await runtime.stop();
    }
  });

  it("shows the default version outside the desktop program", async () => {
    const page = await openPage();
    expect(page.querySelector(".about-row > span")?.textContent).toBe(
      `${appText.versionPrefix}${appText.defaultAppVersion}`,
    );
    expect(page.querySelector(".about-row strong")?.textContent).toBe(appText.productName);
    expect(page.querySelector(".about-row p")?.textContent).toBe(appText.slogan);
  });
});
