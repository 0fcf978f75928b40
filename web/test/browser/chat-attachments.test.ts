// Attachments in the open chat, on the engine-backed route: a send waits for
// the chat's working folder; a PDF picked through the composer's file input
// is read by the document reader, its original kept in the page's IndexedDB
// and written at send into the folder's attachments/ through the shell, and
// the model is told where it lies. Without IndexedDB, and with its upgrade
// blocked by another window, the composer says so.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { documentFixtures } from "../fixtures/documents/fixtures";
import { BrowserHarness, until, type FakePage } from "./harness";
import { KernelRoute, cannedModel } from "./kernel-route";
import { storeHandlers, WAIT_MS } from "./kernel-page";
import { USER } from "./signed-in";

const harness = new BrowserHarness();
const FOLDER = "/home/u/.local/share/zendrik/chats/c";
const PDF = Buffer.from(documentFixtures["empty-page.pdf"]());
const REPLY = "В файле одна строка текста.";
const PENDING = "Подготавливается рабочая папка чата. Повторите отправку через несколько секунд.";

beforeAll(() => harness.start());
afterAll(() => harness.stop());

const field = (p: FakePage) => p.page.getByRole("textbox", { name: "Сообщение" });

async function openChat(p: FakePage): Promise<void> {
  await p.page.locator(".workspace").waitFor();
  await p.page.getByRole("button", { name: "Новый чат" }).click();
  await field(p).waitFor({ timeout: WAIT_MS });
}

const attach = (p: FakePage, name: string, bytes: Buffer) =>
  p.page.getByTestId("composer-files").setInputFiles({ name, mimeType: "application/pdf", buffer: bytes });

describe("a chat with its working folder", () => {
  let route: KernelRoute;
  let p: FakePage;
  let makeFolder: (path: string) => void = () => undefined;
  const opened: string[] = [];

  beforeAll(async () => {
    const model = cannedModel([{ text: REPLY }, { text: REPLY }]);
    route = await KernelRoute.start({
      natives: (method, payload) => {
        if (method === "ModelOpen") opened.push(JSON.stringify(payload));
        return model(method, payload);
      },
    });
    p = await harness.open("", {
      state: { step: "workspace", user: USER },
      handlers: {
        ...storeHandlers,
        ...route.handlers(),
        chat_workspace_ensure: () => new Promise((resolve) => (makeFolder = resolve)),
        project_write_bytes: (args) => ({ full: `${String(args.path)}/${String(args.relative)}`, bytes: 0 }),
      },
      beforeLoad: (page) => page.addInitScript(() => localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify("api:m"))),
    });
    await openChat(p);
  });
  afterAll(() => route.stop());

  test("a send is refused while the folder is made, keeping the typed text, and goes once it is ready", async () => {
    await until(() => p.callsOf("chat_workspace_ensure").length > 0, "the folder asked for", WAIT_MS);
    expect(p.callsOf("chat_workspace_ensure")[0].args).toMatchObject({ account: expect.any(String), chatId: expect.any(String) });
    await field(p).fill("Привет");
    await field(p).press("Enter");
    await p.page.getByRole("alert").filter({ hasText: PENDING }).waitFor({ timeout: WAIT_MS });
    expect(await field(p).inputValue()).toBe("Привет");
    expect(route.payloads.filter((payload) => payload.command === "Start")).toHaveLength(0);

    makeFolder(FOLDER);
    // The folder's path reaches the page through the fake shell's binding
    // a moment later, and a send before it arrives is refused again with the
    // same text, the typed text kept: send until the text goes. Each Enter
    // is read back after the next frame, so a send that went is never sent
    // twice.
    await until(async () => {
      await field(p).press("Enter");
      await p.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      return (await field(p).inputValue()) === "";
    }, "the send once the folder is ready");
    await p.page.locator(".chat-message--assistant", { hasText: REPLY }).waitFor({ timeout: WAIT_MS });
    expect(await p.page.getByRole("alert").count()).toBe(0);
  });

  test("a PDF picked in the composer is read, kept in IndexedDB and written to attachments/ at send", async () => {
    await attach(p, "отчёт.pdf", PDF);
    await p.page.getByRole("list", { name: "Вложения" }).getByText("отчёт.pdf").waitFor({ timeout: WAIT_MS });
    const kept = await storedOriginals(p.page);
    expect(kept).toHaveLength(1);
    expect(kept[0]).toMatchObject({ name: "отчёт.pdf", size: PDF.length });

    await field(p).fill("Что в файле?");
    await field(p).press("Enter");
    await p.page.locator(".chat-message--assistant", { hasText: REPLY }).nth(1).waitFor({ timeout: WAIT_MS });

    const writes = p.callsOf("project_write_bytes");
    expect(writes).toHaveLength(1);
    const { path, relative, base64 } = writes[0].args as Record<string, string>;
    expect(path).toBe(FOLDER);
    expect(relative).toMatch(/^attachments\/[0-9a-f]{24}-[0-9a-f-]{36}-отчёт\.pdf$/);
    expect(Buffer.from(base64, "base64")).toEqual(PDF);
    // The model gets the extracted text and where the original lies.
    const sent = opened.at(-1)!;
    expect(sent).toContain("Only page one has text");
    expect(sent).toContain(relative);
    p.assertClean();
  });
});

// Every record of the originals store as {key, name, size}.
function storedOriginals(page: Page) {
  return page.evaluate(
    () =>
      new Promise<{ key: string; name: string; size: number }[]>((resolve, reject) => {
        const request = indexedDB.open("zendrik-attachment-files-v1");
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const tx = request.result.transaction("files", "readonly");
          const out: { key: string; name: string; size: number }[] = [];
          tx.objectStore("files").openCursor().onsuccess = (event) => {
            const cursor = (event.target as IDBRequest<IDBCursorWithValue | null>).result;
            if (!cursor) return resolve(out);
            out.push({ key: String(cursor.key), name: cursor.value.name, size: cursor.value.bytes.byteLength });
            cursor.continue();
          };
        };
      }),
  );
}

describe("the originals store unusable", () => {
  test.each([
    [
      "IndexedDB missing",
      () => Object.defineProperty(window, "indexedDB", { value: undefined, configurable: true }),
      "отчёт.pdf: Локальное хранилище файлов недоступно.",
    ],
    [
      "an upgrade blocked by another window",
      // Another window holds the database open at an older version and
      // ignores the version change this window asks for.
      () => {
        const open = IDBFactory.prototype.open;
        const held = open.call(indexedDB, "originals-held", 1);
        held.onsuccess = () => undefined;
        IDBFactory.prototype.open = function (name: string, version?: number) {
          return name === "zendrik-attachment-files-v1" ? open.call(this, "originals-held", 2) : open.call(this, name, version);
        };
      },
      "отчёт.pdf: Закройте другие окна приложения и повторите добавление файла.",
    ],
  ])("with %s the composer says so and attaches nothing", async (_, breakStore, text) => {
    const p = await harness.open("", {
      state: { step: "workspace", user: USER },
      handlers: storeHandlers,
      beforeLoad: (page) => page.addInitScript(breakStore),
    });
    await openChat(p);
    await attach(p, "отчёт.pdf", PDF);
    await p.page.locator(".composer-notes").getByText(text).waitFor({ timeout: WAIT_MS });
    expect(await p.page.getByRole("list", { name: "Вложения" }).count()).toBe(0);
    await p.context.close();
  });
});
