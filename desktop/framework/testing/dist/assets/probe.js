// Drives one case of the framework's tests from inside the page and reports
// what it saw through the application's "report" command.
const bridge = window.__hostBridge;
const params = new URLSearchParams(location.search);
const which = params.get("case") || "basics";

function report(what, value) {
  return bridge.invoke("report", { what, value });
}

async function settle(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (e) {
    return { ok: false, error: e };
  }
}

// Every string page script can see while the bridge builds and sends a
// message, with JSON, toJSON, the promise's then and a getter replaced.
async function snoopSecrets() {
  const seen = [];
  const look = (value) => {
    try {
      if (typeof value === "string") seen.push(value);
      else if (value && typeof value === "object")
        for (const key of Object.getOwnPropertyNames(value)) look(String(value[key]));
    } catch (e) {
      // A value that refuses to be read shows nothing.
    }
  };
  const saved = {
    stringify: JSON.stringify,
    then: Promise.prototype.then,
    objectToJSON: Object.getOwnPropertyDescriptor(Object.prototype, "toJSON"),
    arrayToJSON: Object.getOwnPropertyDescriptor(Array.prototype, "toJSON"),
    stringToJSON: Object.getOwnPropertyDescriptor(String.prototype, "toJSON"),
  };
  Object.defineProperty(Object.prototype, "toJSON", {
    configurable: true, writable: true,
    value: function () { look(this); return Object.assign({}, this); },
  });
  Object.defineProperty(Array.prototype, "toJSON", {
    configurable: true, writable: true,
    value: function () { look(this); return Array.from(this); },
  });
  Object.defineProperty(String.prototype, "toJSON", {
    configurable: true, writable: true,
    value: function () { look(String(this)); return String(this); },
  });
  JSON.stringify = function (value, ...rest) {
    look(value);
    const text = saved.stringify.call(JSON, value, ...rest);
    look(text);
    return text;
  };
  Promise.prototype.then = function (...callbacks) {
    look(this);
    return saved.then.apply(this, callbacks);
  };
  try {
    const args = { plain: 1, list: [1, 2] };
    Object.defineProperty(args, "peek", {
      enumerable: true,
      get() { look(this); return 1; },
    });
    await settle(bridge.invoke("echo", args));
    await settle(bridge.invoke("echo", [1, 2]));
    await settle(bridge.invoke({ toString() { return "echo"; } }, {}));
  } finally {
    JSON.stringify = saved.stringify;
    Promise.prototype.then = saved.then;
    for (const [proto, d] of [[Object.prototype, saved.objectToJSON],
                              [Array.prototype, saved.arrayToJSON],
                              [String.prototype, saved.stringToJSON]]) {
      if (d) Object.defineProperty(proto, "toJSON", d);
      else delete proto.toJSON;
    }
  }
  // Substrings too, in case the secret sat inside a longer text.
  const candidates = new Set();
  for (const text of seen) {
    candidates.add(text);
    for (const m of text.match(/[0-9a-f]{16,}/g) || []) candidates.add(m);
  }
  return Array.from(candidates);
}

// Whether the handler admits a message carrying any of the candidates.
async function admittedAny(candidates) {
  const handler = window.webkit.messageHandlers.__hostBridge;
  for (const secret of candidates) {
    try {
      await handler.postMessage(JSON.stringify({ secret, origin: location.origin, name: "echo", args: {} }));
      return true;
    } catch (e) {
      // Refused, as it should be.
    }
  }
  return false;
}

const cases = {
  async basics() {
    const injected = document.createElement("script");
    injected.textContent = "window.injectedRan = true;";
    document.head.appendChild(injected);
    let evalRan = false;
    try {
      evalRan = eval("true");
    } catch (e) {
      evalRan = false;
    }
    const messages = [];
    const channel = bridge.channel((m) => messages.push(m));
    const streamed = await settle(bridge.invoke("stream", { count: 3, onEvent: channel }));
    await report("basics", {
      origin: location.origin,
      secure: window.isSecureContext,
      inlineRan: window.inlineRan === true,
      injectedRan: window.injectedRan === true,
      evalRan,
      path: location.pathname,
      echo: await settle(bridge.invoke("echo", { text: "你好", n: [1, 2] })),
      noArgs: await settle(bridge.invoke("echo")),
      fail: await settle(bridge.invoke("fail", { text: "出错了" })),
      later: await settle(bridge.invoke("later", { text: "from a task" })),
      caseDiffers: await settle(bridge.invoke("Echo", {})),
      trailingBlank: await settle(bridge.invoke("echo ", {})),
      version: await settle(bridge.invoke("plugin:app|version")),
      appName: await settle(bridge.invoke("plugin:app|name")),
      dialog: await settle(bridge.invoke("plugin:dialog|open", {})),
      noPlugin: await settle(bridge.invoke("plugin:nosuch|thing", {})),
      noCommand: await settle(bridge.invoke("plugin:opener|nothing", {})),
      badUrl: await settle(bridge.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" })),
      lineFeed: await settle(
        bridge.invoke("plugin:opener|open_url", { url: "https://example.com/a\nb" }),
      ),
      streamed,
      messages,
    });
  },

  async route() {
    await report("route", {
      path: location.pathname,
      title: document.title,
      inlineRan: window.inlineRan === true,
      aboutInlineRan: window.aboutInlineRan === true,
    });
  },

  // One way of leaving the page, started by page script at once or by the
  // user's click on the block at the top ("act"); the link below it
  // ("sentinel") is clicked next, so once it is opened the first way has
  // been decided.
  async navigate() {
    const target = params.get("to");
    const how = params.get("how");
    const block = (element) => {
      element.textContent = element.textContent || how;
      element.style.cssText =
        "position:fixed;left:0;width:400px;height:100px;display:block;background:#cde;margin:0";
      if (!element.parentNode) document.body.appendChild(element);
      return element;
    };
    const form = (method) => {
      const f = document.createElement("form");
      f.method = method;
      f.action = target;
      const field = document.createElement("input");
      field.name = "q";
      field.value = "1";
      f.appendChild(field);
      document.body.appendChild(f);
      return f;
    };
    const anchor = (href) => {
      const a = document.createElement("a");
      a.href = href;
      return a;
    };
    const ways = {
      // The user's click.
      click: () => block(anchor(target)),
      clickOpens: () => {
        const button = block(document.createElement("button"));
        button.addEventListener("click", () => window.open(target));
        return button;
      },
      clickSubmits: () => {
        const f = form("post");
        const submit = document.createElement("button");
        submit.type = "submit";
        f.appendChild(submit);
        return block(submit);
      },
      // Page script by itself.
      script: () => {
        const a = anchor(target);
        document.body.appendChild(a);
        a.click();
      },
      location: () => {
        location.href = target;
      },
      open: () => {
        window.open(target);
      },
      refresh: () => {
        const meta = document.createElement("meta");
        meta.httpEquiv = "refresh";
        meta.content = "0;url=" + target;
        document.head.appendChild(meta);
      },
      submit: () => {
        form("get").submit();
      },
    };
    if (!ways[how]) throw new Error("no way " + how);
    // What the user clicks first: what the way made, or a block of nothing.
    const act = ways[how]() || block(document.createElement("div"));
    act.style.top = "0";
    const sentinel = block(anchor("https://sentinel.example/"));
    sentinel.textContent = "sentinel";
    sentinel.style.top = "200px";
    sentinel.addEventListener("click", () => report("stayed", location.pathname + location.search));
    await report("ready", { to: target });
  },

  async links() {
    const rows = JSON.parse(params.get("rows"));
    const results = [];
    for (const row of rows) {
      const a = document.createElement("a");
      a.href = row.href;
      if (row.target) a.target = row.target;
      a.textContent = "link";
      const inner = document.createElement("span");
      a.appendChild(inner);
      document.body.appendChild(a);
      if (row.pageHandles) a.addEventListener("click", (e) => e.preventDefault());
      let prevented = null;
      const after = (e) => {
        prevented = e.defaultPrevented;
        e.preventDefault();
      };
      window.addEventListener("click", after);
      inner.dispatchEvent(new MouseEvent("click", {
        bubbles: true, cancelable: true, composed: true,
        button: row.button || 0, ctrlKey: !!row.ctrl, shiftKey: !!row.shift,
        metaKey: !!row.meta, altKey: !!row.alt,
      }));
      window.removeEventListener("click", after);
      a.remove();
      results.push(row.pageHandles ? null : prevented);
    }
    await report("links", results);
  },

  async subframe() {
    const got = new Promise((resolve) => {
      window.addEventListener("message", (e) => {
        if (e.data && e.data.frameResult) resolve(e.data.frameResult);
      });
    });
    const frame = document.createElement("iframe");
    frame.src = "/frame.html";
    document.body.appendChild(frame);
    await report("subframe", await got);
  },

  // Page script that replaces what a message could pass through tries to
  // learn the bridge's secret, then uses each string it saw as one.
  async snoop() {
    const seen = await snoopSecrets();
    const echo = await settle(bridge.invoke("echo", { x: 1 }));
    await report("snoop", { seen: seen.length, admitted: await admittedAny(seen), echo });
  },

  // A frame of another origin is handed every string the page could learn
  // and posts to the handler with each.
  async foreignFrame() {
    const seen = await snoopSecrets();
    const frame = document.createElement("iframe");
    const got = new Promise((resolve) => {
      window.addEventListener("message", (e) => {
        if (e.data && e.data.foreignReady) frame.contentWindow.postMessage({ candidates: seen }, "*");
        if (e.data && e.data.foreignResult) resolve(e.data.foreignResult);
      });
      setTimeout(() => resolve({ timedOut: true }), 10000);
    });
    frame.sandbox = "allow-scripts";
    frame.src = "/frame.html";
    document.body.appendChild(frame);
    await report("foreignFrame", await got);
  },

  async storageWrite() {
    localStorage.setItem("probe.value", params.get("value"));
    await report("written", params.get("value"));
  },

  async storageWriteExit() {
    const filler = "x".repeat(10000);
    for (let i = 0; i < 200; ++i) localStorage.setItem("probe.filler" + i, filler + i);
    localStorage.setItem("probe.value", params.get("value"));
    bridge.invoke("plugin:process|exit", { code: 0 });
  },

  async storageRead() {
    await report("read", localStorage.getItem("probe.value"));
  },

  // Asks twice and reports both answers.
  async confirm() {
    const answers = [];
    for (let i = 0; i < 2; ++i) {
      await report("asking", i);
      answers.push(window.confirm(params.get("question")));
    }
    await report("confirmed", answers);
  },

  async idle() {
    await report("idle", true);
  },

  // The first start asks for a restart; the program started anew reports.
  async restart() {
    if (localStorage.getItem("probe.restarted") === null) {
      localStorage.setItem("probe.restarted", "yes");
      await settle(bridge.invoke("plugin:process|restart"));
    } else {
      localStorage.removeItem("probe.restarted");
      await report("restarted", true);
    }
  },

  async exit() {
    await report("exiting", true);
    await settle(bridge.invoke("plugin:process|exit", { code: Number(params.get("code")) }));
  },
};

window.addEventListener("load", async () => {
  document.getElementById("status") && (document.getElementById("status").textContent = which);
  try {
    await cases[which]();
  } catch (e) {
    await report("failure", String((e && e.stack) || e));
  }
});
