import { afterEach, describe, expect, test } from "vitest";
import { createChatStoreClient, IMPORT_BATCH_BYTES } from "./store-client";

afterEach(() => localStorage.clear());

interface Call {
  command: string;
  args: Record<string, unknown>;
  settle: (value: unknown, fail?: boolean) => void;
}

// A native chat store whose every call waits until the test settles it.
function fakeShell(native = true) {
  const calls: Call[] = [];
  const invoke = <T,>(command: string, args: object) =>
    new Promise<T>((resolve, reject) => {
      calls.push({ command, args: args as Record<string, unknown>, settle: (v, fail) => (fail ? reject(v) : resolve(v as T)) });
    });
  return { calls, client: createChatStoreClient({ invoke, native: () => native }) };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const key = (account: string, chat: string) => `zendrik-desktop.chat.${account}.${chat}`;

// Answers the listing that opens an import (an empty store), then the import.
async function settleImport(calls: Call[], answer: unknown[] = []) {
  await flush();
  calls.find((c) => c.command === "chat_store_list")?.settle([]);
  await flush();
  const call = calls.find((c) => c.command === "chat_store_import");
  call?.settle(answer);
  await flush();
}

describe("chat store client", () => {
  test("writes coalesce per key; every waiter gets the result that carried its data", async () => {
    const { calls, client } = fakeShell();
    const first = client.write(key("ana", "c1"), [1]);
    await settleImport(calls);
    const writes = () => calls.filter((c) => c.command === "chat_store_write");
    expect(writes()).toHaveLength(1);
    const later = [client.write(key("ana", "c1"), [1, 2]), client.write(key("ana", "c1"), [1, 2, 3]), client.write(key("ana", "c1"), [1, 2, 3, 4])];
    writes()[0].settle(true);
    await flush();
    expect(writes()).toHaveLength(2);
    expect(writes()[1].args).toEqual({ account: "ana", chatId: "c1", messages: [1, 2, 3, 4] });
    writes()[1].settle(true);
    expect(await Promise.all([first, ...later])).toEqual([true, true, true, true]);
    expect(client.cached(key("ana", "c1"))).toEqual([1, 2, 3, 4]);
  });

  test("a failed write resolves false; a failed read falls back to the local copy", async () => {
    const { calls, client } = fakeShell();
    localStorage.setItem(key("ana", "c2"), JSON.stringify(["local"]));
    const written = client.write(key("ana", "c1"), [1]);
    await settleImport(calls, []);
    calls.find((c) => c.command === "chat_store_write")!.settle("disk full", true);
    expect(await written).toBe(false);
    const read = client.read(key("ana", "c2"));
    await flush();
    calls.find((c) => c.command === "chat_store_read")!.settle("locked", true);
    expect(await read).toEqual(["local"]);
  });

  test("the local lists import in 4 MiB batches before any call; only answered ids lose their key", async () => {
    const { calls, client } = fakeShell();
    const big = "x".repeat(1024 * 1024);
    for (let i = 0; i < 10; i += 1) localStorage.setItem(key("ana", `c${i}`), JSON.stringify([big]));
    localStorage.setItem(key("bob", "b1"), JSON.stringify([1]));
    const read = client.read(key("ana", "c0"));
    await flush();
    calls.find((c) => c.command === "chat_store_list")!.settle([]);
    await flush();
    const batches = () => calls.filter((c) => c.command === "chat_store_import");
    expect(batches()).toHaveLength(1);
    const sizes: number[] = [];
    for (let n = 0; n < 3; n += 1) {
      await flush();
      const batch = batches()[n];
      const chats = batch.args.chats as { chatId: string }[];
      sizes.push(chats.length);
      expect(batch.args.account).toBe("ana");
      expect(calls.some((c) => c.command === "chat_store_read")).toBe(false);
      batch.settle(n === 0 ? chats.slice(0, 2).map((c) => c.chatId) : chats.map((c) => c.chatId));
    }
    await flush();
    expect(sizes).toEqual([4, 4, 2]);
    expect(JSON.stringify(batches()[0].args.chats).length).toBeGreaterThanOrEqual(IMPORT_BATCH_BYTES);
    const left = Object.keys(localStorage).filter((k) => k.startsWith("zendrik-desktop.chat.ana."));
    expect(left.length).toBe(2);
    calls.find((c) => c.command === "chat_store_read")!.settle([{ role: "user" }]);
    expect(await read).toEqual([{ role: "user" }]);

    const again = client.list("ana");
    await flush();
    expect(batches()).toHaveLength(3);
    calls.filter((c) => c.command === "chat_store_list")[1].settle([{ chatId: "c0", updatedAt: 1, messageCount: 1 }]);
    expect(await again).toHaveLength(1);

    const other = client.list("bob");
    await flush();
    calls.filter((c) => c.command === "chat_store_list")[2].settle([]);
    await flush();
    expect(batches()[3].args).toEqual({ account: "bob", chats: [{ chatId: "b1", messages: [1] }] });
    batches()[3].settle("broken", true);
    await flush();
    calls.filter((c) => c.command === "chat_store_list")[3].settle("broken", true);
    expect(await other).toEqual([]);
    expect(localStorage.getItem(key("bob", "b1"))).not.toBeNull();
  });

  test("chats the store already holds stay out of the import and keep their local key", async () => {
    const { calls, client } = fakeShell();
    for (const chat of ["old", "kept", "new"]) localStorage.setItem(key("ana", chat), JSON.stringify([chat]));
    const written = client.write(key("ana", "c1"), [1]);
    await flush();
    calls.find((c) => c.command === "chat_store_list")!.settle([{ chatId: "kept", updatedAt: 1, messageCount: 1 }]);
    await flush();
    // The store answers every id it was sent, those it already held included.
    const call = calls.find((c) => c.command === "chat_store_import")!;
    const sent = (call.args.chats as { chatId: string }[]).map((c) => c.chatId);
    call.settle(sent);
    await flush();
    expect(sent.sort()).toEqual(["new", "old"]);
    expect(localStorage.getItem(key("ana", "kept"))).toBe(JSON.stringify(["kept"]));
    expect(localStorage.getItem(key("ana", "old"))).toBeNull();
    calls.find((c) => c.command === "chat_store_write")!.settle(true);
    expect(await written).toBe(true);
  });

  test("when the store cannot list its chats nothing is imported and every key stays", async () => {
    const { calls, client } = fakeShell();
    localStorage.setItem(key("ana", "c2"), JSON.stringify(["local"]));
    const read = client.read(key("ana", "c2"));
    await flush();
    calls.find((c) => c.command === "chat_store_list")!.settle("locked", true);
    await flush();
    calls.find((c) => c.command === "chat_store_read")!.settle(["stored"]);
    expect(await read).toEqual(["stored"]);
    expect(calls.some((c) => c.command === "chat_store_import")).toBe(false);
    expect(localStorage.getItem(key("ana", "c2"))).not.toBeNull();
  });

  test("without the native store lists live in local storage", async () => {
    const { calls, client } = fakeShell(false);
    expect(await client.write(key("a.b@c", "c1"), [1])).toBe(true);
    expect(await client.list("a.b@c")).toEqual([{ chatId: "c1", updatedAt: null }]);
    expect(await client.read(key("a.b@c", "c1"), false)).toEqual([1]);
    expect(await client.write(key("a.b@c", "c1"), [])).toBe(true);
    expect(localStorage.getItem(key("a.b@c", "c1"))).toBeNull();
    expect(calls).toEqual([]);
  });

  test("the cache keeps the 24 most recently used lists", async () => {
    const { client } = fakeShell(false);
    for (let i = 0; i < 25; i += 1) await client.write(key("ana", `c${i}`), [i]);
    await client.read(key("ana", "c1"));
    await client.write(key("ana", "c25"), [25]);
    expect(client.cached(key("ana", "c0"))).toBeUndefined();
    expect(client.cached(key("ana", "c2"))).toBeUndefined();
    expect(client.cached(key("ana", "c1"))).toEqual([1]);
  });
});
