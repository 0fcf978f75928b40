// Attachments in Chromium: a PDF read by the real document reader, its
// original kept in the page's IndexedDB and written into the chat folder
// through the shell; the originals store's texts when IndexedDB is missing
// and when another window blocks its upgrade.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { documentFixtures } from "../fixtures/documents/fixtures";
import { BrowserHarness, distDir, type FakePage } from "./harness";

const harness = new BrowserHarness();
let p: FakePage;
const written: Record<string, unknown>[] = [];

beforeAll(async () => {
  await harness.start();
  p = await harness.open("", {
    handlers: {
      project_write_bytes: (args) => {
        written.push(args);
        return { path: String(args.relative) };
      },
    },
  });
  const manifest = JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"));
  const entry = manifest["src/chat/attachments/index.ts"];
  await p.page.evaluate(`(async () => { window.__att = await import("./${entry.file}"); })()`);
});
afterAll(() => harness.stop());

const pdfBytes = () => Array.from(documentFixtures["empty-page.pdf"]());

test("a PDF is extracted, its original kept in IndexedDB and written to attachments/", async () => {
  const bytes = pdfBytes();
  const result = await p.page.evaluate(async (bytes) => {
    const att = (window as never as { __att: any }).__att;
    const file = new File([new Uint8Array(bytes)], "отчёт.pdf", { type: "application/pdf" });
    const picked = await att.pickAttachments([file], [], { account: "acc" });
    const doc = picked.added[0];
    const stored = await att.loadOriginal("acc", doc.storageId);
    const shell = (window as never as { __zendrikShell: { invoke(c: string, a: unknown): Promise<unknown> } }).__zendrikShell;
    const [sent] = await att.materializeOriginals(picked.added, {
      account: "acc",
      root: "/work/chat",
      writeBytes: (args: unknown) => shell.invoke("project_write_bytes", args),
    });
    return { errors: picked.errors, content: doc.content, storedSize: stored.bytes.byteLength, sent };
  }, bytes);
  expect(result.errors).toEqual([]);
  expect(result.content).toContain("Only page one has text");
  expect(result.storedSize).toBe(bytes.length);
  expect(written).toHaveLength(1);
  expect(written[0]).toMatchObject({ path: "/work/chat", relative: result.sent.originalPath });
  expect(Buffer.from(String(written[0].base64), "base64")).toEqual(Buffer.from(bytes));
  expect(result.sent.originalPath).toMatch(/^attachments\/[0-9a-f]{24}-[0-9a-f-]{36}-отчёт\.pdf$/);
  expect(result.sent.content).toContain(result.sent.originalPath);
  p.assertClean();
});

test("without IndexedDB, and with an upgrade blocked by another window, the store says so", async () => {
  const texts = await p.page.evaluate(async (bytes) => {
    const att = (window as never as { __att: any }).__att;
    const pick = async () => {
      const file = new File([new Uint8Array(bytes)], "d.pdf", { type: "application/pdf" });
      return (await att.pickAttachments([file], [], { account: "acc" })).errors;
    };
    att.setOriginalsFactory(() => undefined);
    const missing = await pick();
    // Another window holds version 1 open and ignores the version change,
    // while this one needs an upgrade.
    const held: IDBDatabase = await new Promise((resolve) => {
      const r = indexedDB.open("blocked-test", 1);
      r.onsuccess = () => resolve(r.result);
    });
    att.setOriginalsFactory(() => ({ open: () => indexedDB.open("blocked-test", 2) }) as unknown as IDBFactory);
    const blocked = await pick();
    held.close();
    att.setOriginalsFactory(null);
    return { missing, blocked };
  }, pdfBytes());
  expect(texts.missing).toEqual(["d.pdf: Локальное хранилище файлов недоступно."]);
  expect(texts.blocked).toEqual(["d.pdf: Закройте другие окна приложения и повторите добавление файла."]);
});
