// The terminal tab in the built page against a fake shell whose sessions
// echo what is written: early output is kept, parsed output is
// acknowledged, a hidden tab keeps its
// session and scrollback, a new session never writes to the old one, the
// close question ends the session, and English leaves no Russian.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, WORKSPACE, type FakePage } from "./harness";
import { storeHandlers } from "./kernel-page";
import { USER } from "./signed-in";
import { ACKNOWLEDGE_LENGTH } from "../../src/workbench/terminal/session";
import { asked, loadPanes, mountPane, unmountPane } from "./workbench-panes";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

interface Fake {
  opened: string[];
  writes: { id: string; data: string }[];
  closed: string[];
  resized: { id: string; cols: number; rows: number }[];
  acks: { id: string; length: number }[];
}

// Sessions that print a prompt before their open is answered and echo
// every write; `open` may be replaced to fail.
function fakeTerminals(p: FakePage): Fake {
  const fake: Fake = { opened: [], writes: [], closed: [], resized: [], acks: [] };
  const live = new Set<string>();
  Object.assign(p.handlers, {
    terminal_open: async (args: Record<string, unknown>) => {
      const id = String(args.id);
      fake.opened.push(id);
      live.add(id);
      await p.emit("terminal-output", { id, data: "ready$ " });
      return true;
    },
    terminal_write: async (args: Record<string, unknown>) => {
      const id = String(args.id);
      fake.writes.push({ id, data: String(args.data) });
      if (!live.has(id)) throw "терминал закрыт";
      await p.emit("terminal-output", { id, data: String(args.data) });
      return true;
    },
    terminal_resize: (args: Record<string, unknown>) => {
      fake.resized.push({ id: String(args.id), cols: Number(args.cols), rows: Number(args.rows) });
      return true;
    },
    terminal_ack: (args: Record<string, unknown>) => {
      fake.acks.push({ id: String(args.id), length: Number(args.length) });
      return live.has(String(args.id));
    },
    terminal_close: (args: Record<string, unknown>) => {
      fake.closed.push(String(args.id));
      return live.delete(String(args.id));
    },
  });
  return fake;
}

// The emulator's whole buffer, scrollback included, one string per line.
const screen = (p: FakePage) =>
  p.page.evaluate(() => {
    const host = document.querySelector(".terminal-pane__screen") as (Element & { terminal?: { buffer: { active: any } } }) | null; // eslint-disable-line @typescript-eslint/no-explicit-any
    const buffer = host?.terminal?.buffer.active;
    if (!buffer) return [] as string[];
    const lines: string[] = [];
    for (let i = 0; i < buffer.length; i += 1) lines.push(buffer.getLine(i).translateToString(true));
    return lines;
  });
const shows = (p: FakePage, text: string, what = text) => until(async () => (await screen(p)).join("\n").includes(text), what, 15000);

async function paneOnly(): Promise<{ p: FakePage; fake: Fake }> {
  const p = await harness.open("", WORKSPACE);
  await p.page.locator(".sidebar").waitFor();
  const fake = fakeTerminals(p);
  await loadPanes(p);
  return { p, fake };
}

describe("a terminal session", () => {
  test("output printed before the open is answered is shown; the prepared command is typed, not run; keys reach the session", async () => {
    const { p, fake } = await paneOnly();
    await mountPane(p, "terminal", { initialInput: "npm test\r\n" }, "/proj");
    await shows(p, "ready$ npm test ");
    const id = fake.opened[0];
    expect(id).toMatch(/^terminal-\d+-\d+$/);
    // Both events were subscribed before the session was opened.
    const order = p.calls.map((c) => (c.cmd === "plugin:event|listen" ? String(c.args.event) : c.cmd));
    const openAt = order.indexOf("terminal_open");
    expect(order.indexOf("terminal-output")).toBeLessThan(openAt);
    expect(order.indexOf("terminal-exit")).toBeLessThan(openAt);
    expect(p.callsOf("terminal_open")[0].args).toMatchObject({ id, cwd: "/proj" });
    expect(fake.writes).toEqual([{ id, data: "npm test " }]);
    expect(await asked(p)).toContainEqual(["updateMaterialParams", "terminal-1", { initialInput: "" }]);

    await p.page.locator(".terminal-pane__screen").click();
    await p.page.keyboard.type("ls");
    await shows(p, "ready$ npm test ls");
    expect(fake.writes.slice(1).every((w) => w.id === id)).toBe(true);
    await p.page.waitForFunction(() => !!document.activeElement?.closest(".terminal-pane"));
    // Another session's output stays out.
    await p.emit("terminal-output", { id: "terminal-1-999", data: "чужое" });
    await p.emit("terminal-output", { id, data: "\r\nсвоё" });
    await shows(p, "своё");
    expect((await screen(p)).join("\n")).not.toContain("чужое");

    await unmountPane(p);
    expect(fake.closed).toEqual([id]);
    p.assertClean();
    await p.context.close();
  });

  test("parsed output is acknowledged in string length, from the open on, in amounts that a keystroke's echo does not make", async () => {
    const { p, fake } = await paneOnly();
    await mountPane(p, "terminal", {}, "/proj");
    await shows(p, "ready$");
    const id = fake.opened[0];
    // The first acknowledgement travels on its own, after the open.
    await until(() => p.calls.some((c) => c.cmd === "terminal_ack"), "the acknowledgement after the open", 15000);
    const order = p.calls.map((c) => c.cmd);
    expect(order.indexOf("terminal_ack")).toBeGreaterThan(order.indexOf("terminal_open"));
    const chunks = ["\r\nСъешь ", "€😀", "x".repeat(3 * ACKNOWLEDGE_LENGTH), "\r\nend"];
    for (const data of chunks) await p.emit("terminal-output", { id, data });
    await p.emit("terminal-output", { id: "terminal-1-999", data: "чужое" });
    await shows(p, "end");
    const total = ["ready$ ", ...chunks].reduce((sum, data) => sum + data.length, 0);
    const acknowledged = () => fake.acks.reduce((sum, ack) => sum + ack.length, 0);
    await until(() => total - acknowledged() < ACKNOWLEDGE_LENGTH, "the output acknowledged", 15000);
    expect(acknowledged()).toBeLessThanOrEqual(total);
    expect(fake.acks.every((ack) => ack.id === id)).toBe(true);

    const acks = fake.acks.length;
    await p.page.locator(".terminal-pane__screen").click();
    await p.page.keyboard.type("ls");
    await shows(p, "endls");
    expect(fake.acks.length).toBe(acks);
    p.assertClean();
    await p.context.close();
  });

  test("a hidden, then shown tab keeps its session and scrollback and refits to its new size", async () => {
    const { p, fake } = await paneOnly();
    await mountPane(p, "terminal", {}, "/proj", { style: "position:fixed;left:0;top:0;width:900px;height:400px;display:flex" });
    await shows(p, "ready$");
    const id = fake.opened[0];
    const lines = Array.from({ length: 300 }, (_, i) => `line ${i}`).join("\r\n");
    await p.emit("terminal-output", { id, data: `\r\n${lines}` });
    await shows(p, "line 299");
    await p.page.evaluate(() => ((document.getElementById("pane-host") as HTMLElement).style.display = "none"));
    await p.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await p.page.evaluate(() => {
      const host = document.getElementById("pane-host") as HTMLElement;
      host.style.width = "500px";
      host.style.display = "flex";
    });
    await until(() => fake.resized.some((r) => r.id === id), "a resize after the tab shows again", 15000);
    const { cols } = fake.resized[fake.resized.length - 1];
    expect(cols).toBeLessThan(p.callsOf("terminal_open")[0].args.cols as number);
    const kept = await screen(p);
    expect(kept).toContain("line 0");
    expect(kept).toContain("line 299");
    expect(fake.opened).toEqual([id]);
    expect(fake.closed).toEqual([]);
    p.assertClean();
    await p.context.close();
  });

  test("after an exit a new session gets a new id and the old one is never written again", async () => {
    const { p, fake } = await paneOnly();
    await mountPane(p, "terminal", { initialInput: "make" }, "/proj");
    await shows(p, "ready$ make");
    const first = fake.opened[0];
    await p.emit("terminal-exit", { id: first });
    const ended = p.page.getByRole("status");
    await ended.getByText("Сеанс завершён.").waitFor();
    await p.page.locator(".terminal-pane__screen").click();
    await p.page.keyboard.type("x");
    await ended.getByRole("button", { name: "Новый сеанс" }).click();
    await until(() => fake.opened.length === 2, "a second session");
    const second = fake.opened[1];
    expect(second).not.toBe(first);
    await shows(p, "ready$");
    await p.page.locator(".terminal-pane__screen").click();
    await p.page.keyboard.type("pwd");
    await shows(p, "ready$ pwd");
    // The prepared command belonged to the first session only.
    expect(fake.writes).toEqual([
      { id: first, data: "make" },
      { id: second, data: "p" },
      { id: second, data: "w" },
      { id: second, data: "d" },
    ]);
    expect(await p.page.locator(".terminal-pane__ended").count()).toBe(0);
    p.assertClean();
    await p.context.close();
  });

  test("a failed start names the error and offers a new session; outside the desktop and without a folder the tab says why", async () => {
    const { p, fake } = await paneOnly();
    p.handlers.terminal_open = () => {
      throw "нет такой папки";
    };
    await mountPane(p, "terminal", {}, "/gone");
    const alert = p.page.getByRole("alert");
    await alert.getByText("Не удалось запустить терминал:").waitFor();
    expect(await alert.locator("[data-no-translate]").innerText()).toBe("нет такой папки");
    expect(fake.opened).toEqual([]);
    const again = fakeTerminals(p);
    await alert.getByRole("button", { name: "Новый сеанс" }).click();
    await shows(p, "ready$");
    expect(again.opened).toHaveLength(1);

    await mountPane(p, "terminal", {}, null);
    await p.page.getByText("Выберите папку проекта для этого чата: терминал откроется в ней.").waitFor();
    p.assertClean();
    await p.context.close();

    const outside = await harness.open("", { ...WORKSPACE, fake: false });
    await loadPanes(outside);
    await mountPane(outside, "terminal", {}, "/proj");
    await outside.page.getByText("Терминал работает в приложении Zendrik Desktop.").waitFor();
    outside.assertClean();
    await outside.context.close();
  });
});

describe("a terminal tab in the workbench", () => {
  async function openChat(english = false): Promise<FakePage> {
    const p = await harness.open("", {
      state: { step: "workspace", user: USER },
      handlers: storeHandlers,
      viewport: { width: 1600, height: 900 },
      beforeLoad: async (page) => {
        if (!english) return;
        await page.addInitScript(() => {
          if (sessionStorage.getItem("language.seeded") !== null) return;
          sessionStorage.setItem("language.seeded", "1");
          localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify({ general: { language: "en" } }));
        });
      },
    });
    await p.page.locator(".workspace").waitFor();
    await p.page.locator('.sidebar [data-view="chat"]').click();
    await p.page.locator(".chat-screen:not([hidden]) .chat-screen__header").waitFor();
    return p;
  }
  const toggleBottom = (p: FakePage) =>
    p.page.evaluate(() => window.dispatchEvent(new KeyboardEvent("keydown", { code: "KeyJ", key: "j", ctrlKey: true, bubbles: true, cancelable: true })));

  test("closing asks first, and closing ends the session", async () => {
    const p = await openChat();
    const fake = fakeTerminals(p);
    await toggleBottom(p);
    await shows(p, "ready$");
    const bottom = p.page.locator(".workbench[data-shown] .workbench-bottom");
    await bottom.locator(".workbench-tab__close").click();
    const dialog = p.page.getByRole("dialog", { name: "Закрыть терминал?" });
    await dialog.getByRole("button", { name: "Оставить открытым" }).click();
    expect(fake.closed).toEqual([]);
    await bottom.locator(".workbench-tab__close").click();
    await dialog.getByRole("button", { name: "Закрыть вкладку" }).click();
    await until(() => fake.closed.length === 1, "the session closed with its tab");
    expect(fake.closed).toEqual(fake.opened);
    p.assertClean();
    await p.context.close();
  });

  test("the panel toggle passes through a focused terminal; other control keys go to the shell", async () => {
    const p = await openChat();
    const fake = fakeTerminals(p);
    await toggleBottom(p);
    await shows(p, "ready$");
    const bottom = p.page.locator(".workbench[data-shown] .workbench-bottom");
    await p.page.locator(".terminal-pane__screen").click();
    await p.page.keyboard.press("Control+w");
    await until(() => fake.writes.some((w) => w.data === "\u0017"), "Ctrl+W in the shell");
    await p.page.keyboard.press("Control+j");
    await until(async () => !(await bottom.isVisible()), "the bottom panel hidden by Ctrl+J");
    expect(fake.writes.map((w) => w.data)).toEqual(["\u0017"]);
    expect(fake.closed).toEqual([]);
    p.assertClean();
    await p.context.close();
  });

  test("in English the tab, its end and its failure leave no Russian outside the shell's own text", async () => {
    const p = await openChat(true);
    const fake = fakeTerminals(p);
    await toggleBottom(p);
    await shows(p, "ready$");
    await p.emit("terminal-output", { id: fake.opened[0], data: "\r\nпривет" });
    await p.emit("terminal-exit", { id: fake.opened[0] });
    const pane = p.page.locator(".workbench[data-shown] .terminal-pane");
    await pane.getByText("Session ended.").waitFor();
    const russian = () =>
      pane.evaluate((root) => {
        const cyrillic = /[\u0400-\u04FF]/;
        const found: string[] = [];
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (cyrillic.test(node.textContent ?? "") && !node.parentElement?.closest("[data-no-translate]")) found.push(node.textContent!);
        }
        for (const element of root.querySelectorAll("*")) {
          if (element.closest("[data-no-translate]")) continue;
          for (const name of ["title", "placeholder", "aria-label"]) {
            const value = element.getAttribute(name);
            if (value && cyrillic.test(value)) found.push(`${name}="${value}"`);
          }
        }
        return found;
      });
    expect(await russian()).toEqual([]);
    await shows(p, "привет", "the shell's own text untouched");
    p.handlers.terminal_open = () => {
      throw "нет доступа";
    };
    await pane.getByRole("button", { name: "New session" }).click();
    await pane.getByText("Could not start the terminal:").waitFor();
    expect(await russian()).toEqual([]);
    p.assertClean();
    await p.context.close();
  });
});
