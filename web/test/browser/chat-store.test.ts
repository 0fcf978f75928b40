// The chat store client built into the page, driven against the fake shell
// with an in-memory native chat store that can hold calls back, fail and
// records every import batch: coalesced writes, the fallback to the local
// copy, the one import per account in 4 MiB batches.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, distDir, until, WAIT_MS, type FakePage, type Handler } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const COMMANDS = ["chat_store_list", "chat_store_read", "chat_store_write", "chat_store_import"] as const;
type Command = (typeof COMMANDS)[number];

interface Batch {
  account: string;
  ids: string[];
  bytes: number;
}

// The native chat store of one page: "account/chat" → messages. Calls of a
// held command wait until `release`; a failing command rejects with its
// text; `importAnswer` picks which ids an import batch answers.
function storeFake() {
  const chats = new Map<string, unknown[]>();
  const held = new Set<Command>();
  const failing = new Map<Command, string>();
  const waiting: { cmd: Command; go: () => void }[] = [];
  const batches: Batch[] = [];
  const fake = {
    chats,
    held,
    failing,
    batches,
    importAnswer: (ids: string[], _batch: number) => ids,
    release(cmd: Command) {
      held.delete(cmd);
      for (const call of waiting.filter((w) => w.cmd === cmd)) {
        waiting.splice(waiting.indexOf(call), 1);
        call.go();
      }
    },
    handlers: {} as Record<string, Handler>,
  };
  const id = (a: Record<string, unknown>) => `${a.account}/${a.chatId}`;
  const answer = (cmd: Command, a: Record<string, unknown>): unknown => {
    const failure = failing.get(cmd);
    if (failure !== undefined) throw failure;
    switch (cmd) {
      case "chat_store_list": {
        const prefix = `${a.account}/`;
        return [...chats]
          .filter(([k]) => k.startsWith(prefix))
          .map(([k, list]) => ({ chatId: k.slice(prefix.length), updatedAt: 1, messageCount: list.length }));
      }
      case "chat_store_read":
        return chats.get(id(a)) ?? [];
      case "chat_store_write": {
        const list = a.messages as unknown[];
        if (list.length === 0) chats.delete(id(a));
        else chats.set(id(a), list);
        return true;
      }
      case "chat_store_import": {
        const sent = a.chats as { chatId: string; messages: unknown[] }[];
        batches.push({ account: String(a.account), ids: sent.map((c) => c.chatId), bytes: JSON.stringify(sent).length });
        // Like the real store: a chat it already holds is not overwritten, but its id is answered.
        for (const c of sent) if (!chats.has(`${a.account}/${c.chatId}`)) chats.set(`${a.account}/${c.chatId}`, c.messages);
        return fake.importAnswer(
          sent.map((c) => c.chatId),
          batches.length - 1,
        );
      }
    }
  };
  for (const cmd of COMMANDS) {
    fake.handlers[cmd] = (a) =>
      held.has(cmd)
        ? new Promise((resolve, reject) =>
            waiting.push({
              cmd,
              go: () => {
                try {
                  resolve(answer(cmd, a));
                } catch (error) {
                  reject(error);
                }
              },
            }),
          )
        : answer(cmd, a);
  }
  return fake;
}

const manifest = () => JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"));
const clientModule = () => `${harness.origin}/${manifest()["src/chat/sessions/store-client.ts"].file}`;
const key = (account: string, chat: string) => `zendrik-desktop.chat.${account}.${chat}`;

type Page = FakePage & { fake: ReturnType<typeof storeFake> };

// A signed-out page (the panel's own client stays idle) with a fresh client
// of the built module in `window.__client`.
async function openClient(roomyStorage = false): Promise<Page> {
  const fake = storeFake();
  const p = await harness.open("", {
    state: { step: "welcome" },
    handlers: fake.handlers,
    // Chromium's local storage holds about 5 MiB per origin; the batch case
    // needs ten 1 MiB lists, so that page gets an in-memory storage.
    beforeLoad: roomyStorage
      ? (page) =>
          page.addInitScript(() => {
            const data = new Map<string, string>();
            const storage = {
              get length() {
                return data.size;
              },
              key: (i: number) => [...data.keys()][i] ?? null,
              getItem: (k: string) => data.get(String(k)) ?? null,
              setItem: (k: string, v: string) => void data.set(String(k), String(v)),
              removeItem: (k: string) => void data.delete(String(k)),
              clear: () => data.clear(),
            };
            Object.defineProperty(window, "localStorage", { value: storage, configurable: true });
          })
      : undefined,
  });
  await p.page.locator(".app-step").waitFor();
  // A string, so the test runner leaves the page's own import() alone.
  await p.page.evaluate(
    `import(${JSON.stringify(clientModule())}).then((m) => { window.__client = m.createChatStoreClient(); window.__pending = {}; })`,
  );
  return Object.assign(p, { fake });
}

// Starts `client[op](...args)` in the page under `name`; `result` awaits it.
const start = (p: Page, name: string, op: string, ...args: unknown[]) =>
  p.page.evaluate(
    ([n, o, a]) => {
      const w = window as unknown as { __client: Record<string, (...x: unknown[]) => unknown>; __pending: Record<string, unknown> };
      w.__pending[n] = w.__client[o](...a);
    },
    [name, op, args] as const,
  );
const result = (p: Page, name: string) =>
  p.page.evaluate((n) => (window as unknown as { __pending: Record<string, unknown> }).__pending[n], name);
const setLocal = (p: Page, entries: [string, unknown][]) =>
  p.page.evaluate((list) => {
    for (const [k, v] of list) localStorage.setItem(k, JSON.stringify(v));
  }, entries);
const localKeys = (p: Page, account: string) =>
  p.page.evaluate((prefix) => {
    const keys: string[] = [];
    for (let i = 0; i < localStorage.length; i += 1) keys.push(localStorage.key(i)!);
    return keys.filter((k) => k.startsWith(prefix)).sort();
  }, `zendrik-desktop.chat.${account}.`);
const writesOf = (p: Page, account: string) =>
  p.callsOf("chat_store_write").filter((c) => c.args.account === account);

describe("chat store client in the page", () => {
  test("quick writes coalesce: the newest list goes in at most one more call and every waiter hears true", async () => {
    const p = await openClient();
    await start(p, "a", "write", key("ana", "c1"), [1]);
    await start(p, "b", "write", key("ana", "c1"), [1, 2]);
    expect([await result(p, "a"), await result(p, "b")]).toEqual([true, true]);
    expect(writesOf(p, "ana").length).toBeLessThanOrEqual(2);
    expect(writesOf(p, "ana").at(-1)!.args.messages).toEqual([1, 2]);
    expect(p.fake.chats.get("ana/c1")).toEqual([1, 2]);

    // Three writes while one is in flight: one more call, with the last list.
    p.fake.held.add("chat_store_write");
    await start(p, "c", "write", key("ana", "c2"), [1]);
    await until(() => writesOf(p, "ana").length === 3, "the held write", WAIT_MS);
    for (const [name, list] of [["d", [1, 2]], ["e", [1, 2, 3]], ["f", [1, 2, 3, 4]]] as const)
      await start(p, name, "write", key("ana", "c2"), list);
    p.fake.release("chat_store_write");
    expect(await Promise.all(["c", "d", "e", "f"].map((n) => result(p, n)))).toEqual([true, true, true, true]);
    const c2 = writesOf(p, "ana").filter((c) => c.args.chatId === "c2");
    expect(c2.map((c) => c.args.messages)).toEqual([[1], [1, 2, 3, 4]]);
    p.assertClean();
    await p.context.close();
  });

  test("a failing read answers the local copy; a failing write resolves false", async () => {
    const p = await openClient();
    p.fake.chats.set("ana/c1", ["stored"]);
    await setLocal(p, [[key("ana", "c1"), ["local"]]]);
    p.fake.failing.set("chat_store_read", "database is locked");
    p.fake.failing.set("chat_store_write", "disk full");
    await start(p, "read", "read", key("ana", "c1"));
    expect(await result(p, "read")).toEqual(["local"]);
    await start(p, "write", "write", key("ana", "c1"), ["new"]);
    expect(await result(p, "write")).toBe(false);
    // The chat the store already held was left out of the import: its key stays.
    expect(p.callsOf("chat_store_import")).toEqual([]);
    expect(await localKeys(p, "ana")).toEqual([key("ana", "c1")]);
    await p.context.close();
  });

  test("ten 1 MiB lists import in batches cut at 4 MiB before any call of the account, once, per account", async () => {
    const p = await openClient(true);
    const big = "x".repeat(1024 * 1024);
    const ids = Array.from({ length: 10 }, (_, i) => `c${i}`);
    await setLocal(p, [...ids.map((id): [string, unknown] => [key("ana", id), [big]]), [key("bob", "b1"), [1]]]);
    // The first batch answers only its first two ids.
    p.fake.importAnswer = (sent, batch) => (batch === 0 ? sent.slice(0, 2) : sent);
    p.fake.held.add("chat_store_import");
    await start(p, "read", "read", key("ana", "c0"));
    await until(() => p.callsOf("chat_store_import").length === 1, "the first batch", WAIT_MS);
    expect(p.callsOf("chat_store_read")).toEqual([]);
    p.fake.release("chat_store_import");
    expect(await result(p, "read")).toEqual([big]);

    expect(p.fake.batches.map((b) => [b.account, b.ids.length])).toEqual([["ana", 4], ["ana", 4], ["ana", 2]]);
    const one = JSON.stringify({ chatId: "c0", messages: [big] }).length;
    for (const b of p.fake.batches.slice(0, 2)) {
      expect(b.bytes).toBeGreaterThanOrEqual(4 * 1024 * 1024);
      expect(b.bytes - one).toBeLessThan(4 * 1024 * 1024);
    }
    const unanswered = p.fake.batches[0].ids.slice(2).map((id) => key("ana", id));
    expect(await localKeys(p, "ana")).toEqual(unanswered.sort());

    // Once per run: later calls of the account import nothing more.
    await start(p, "list", "list", "ana");
    expect(((await result(p, "list")) as unknown[]).length).toBe(10);
    expect(p.callsOf("chat_store_import")).toHaveLength(3);

    // Another account imports on its own; its failed import keeps every key.
    p.fake.failing.set("chat_store_import", "database is locked");
    await start(p, "bob", "write", key("bob", "b2"), [2]);
    expect(await result(p, "bob")).toBe(true);
    expect(p.callsOf("chat_store_import").at(-1)!.args).toEqual({ account: "bob", chats: [{ chatId: "b1", messages: [1] }] });
    expect(await localKeys(p, "bob")).toEqual([key("bob", "b1")]);
    await p.context.close();
  });
});
