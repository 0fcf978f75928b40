// @vitest-environment node
import { afterEach, describe, expect, test } from "vitest";
import type { Attachment } from "../../chat/messages";
import { setOriginalsFactory } from "../../chat/attachments/store";
import { LOAD_TEXTS, loadAttachment, loadMemory, loadProjectFile, readablePath, type ProjectFiles } from "./load";

afterEach(() => setOriginalsFactory(null));

function files(entries: Record<string, string | Uint8Array>, calls: string[] = []): ProjectFiles {
  const bytesOf = (folder: string, relative: string) => {
    calls.push(`${folder}|${relative}`);
    const value = entries[`${folder}/${relative}`];
    if (value === undefined) throw new Error("Файл не найден");
    return typeof value === "string" ? new TextEncoder().encode(value) : value;
  };
  return {
    async readBytes(folder, relative) {
      const bytes = bytesOf(folder, relative);
      return { bytes, size: bytes.length, modified: 7 };
    },
    async readText(folder, relative) {
      const bytes = bytesOf(folder, relative);
      return { content: new TextDecoder().decode(bytes), size: bytes.length, modified: 7, truncated: false, binary: bytes.includes(0) };
    },
    async writeText() {},
    async localUrl(path) {
      return path;
    },
  };
}

const attachment = (extra: Partial<Attachment>): Attachment => ({
  id: "book.xlsx-10-1-abc",
  name: "book.xlsx",
  size: 10,
  sizeLabel: "10 Б",
  mimeType: "application/octet-stream",
  kind: "file",
  ...extra,
});

describe("loading what the viewer shows", () => {
  test("a bytes viewer reads bytes; a text read flagged binary has no view", async () => {
    const disk = files({ "/p/a.pdf": "%PDF-1.4", "/p/t.txt": new Uint8Array([0x61, 0, 0x62]), "/p/r.md": "# hi" });
    expect((await loadProjectFile(disk, "/p", "a.pdf")).file.bytes).toHaveLength(8);
    const binary = await loadProjectFile(disk, "/p", "t.txt");
    expect(binary.viewer).toBeNull();
    expect(binary.file).toMatchObject({ binary: true, text: undefined, size: 3 });
    expect(await loadProjectFile(disk, "/p", "r.md")).toMatchObject({ viewer: { id: "markdown" }, file: { text: "# hi", modified: 7 } });
  });

  test("bytes in memory are shown as text when their viewer takes text", () => {
    expect(loadMemory("a.json", new TextEncoder().encode('{"a":1}'))).toMatchObject({ viewer: { id: "code" }, file: { text: '{"a":1}' } });
  });

  test.each([
    ["/home/u/book.xlsx", true],
    ["C:\\Users\\u\\book.xlsx", true],
    ["C:/Users/u/book.xlsx", true],
    ["relative/book.xlsx", false],
    ["/home/u/../etc/passwd", false],
    ["", false],
  ])("the attachment path %j is read from disk: %s", (path, readable) => {
    expect(readablePath(path)).toBe(readable);
  });

  test("an attachment without a stored original is read from its absolute path", async () => {
    setOriginalsFactory(() => undefined);
    const calls: string[] = [];
    const loaded = await loadAttachment(files({ "/home/u/notes.txt": "текст" }, calls), attachment({ name: "notes.txt", path: "/home/u/notes.txt" }), "acc");
    expect(calls).toEqual(["/home/u|notes.txt"]);
    expect(loaded).toMatchObject({ viewer: { id: "code" }, file: { text: "текст" } });
  });

  test("a stored original that cannot be read is the failure when the attachment has a storage key", async () => {
    setOriginalsFactory(() => undefined);
    await expect(loadAttachment(files({}), attachment({ storageId: "k", path: "/home/u/book.xlsx" }), "acc")).rejects.toThrow(
      "Локальное хранилище файлов недоступно.",
    );
  });

  test("without original or path: stored cells, else the stored text, else the missing-original note", async () => {
    setOriginalsFactory(() => undefined);
    const cells = `${JSON.stringify({ kind: "cell", sheet: "Лист1", cell: "A1", hidden: 0 })}\n5`;
    expect(await loadAttachment(null, attachment({ content: cells }), "acc")).toMatchObject({
      viewer: { id: "office" },
      file: { title: LOAD_TEXTS.storedCells, warning: LOAD_TEXTS.storedCellsWarning, stored: { blocks: [{ value: "5" }] } },
    });
    expect(await loadAttachment(null, attachment({ content: "просто текст", path: "../x.xlsx" }), "acc")).toMatchObject({
      viewer: { id: "code" },
      file: { title: LOAD_TEXTS.storedText, text: "просто текст", warning: LOAD_TEXTS.storedTextWarning },
    });
    expect(await loadAttachment(null, attachment({ name: "a.docx" }), "acc")).toMatchObject({
      file: { title: LOAD_TEXTS.storedText, warning: LOAD_TEXTS.noOriginal },
    });
  });
});
