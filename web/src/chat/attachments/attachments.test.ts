// @vitest-environment node
import { createHash } from "node:crypto";
import { describe, expect, test } from "vitest";
import type { ExtractionResult } from "../../workbench/reader/types";
import { composeApiText } from "./compose";
import { PICK_TEXTS } from "./kinds";
import { materializeOriginals } from "./materialize";
import { cutUtf8, originalRelativePath } from "./names";
import { pickAttachments } from "./pick";

const utf8 = (s: string) => new TextEncoder().encode(s).length;

describe("original file names", () => {
  test("start with 24 hex of the storage id's SHA-256, then the UUID and the safe name", async () => {
    const id = "report.pdf-10-5-abc";
    const hex = createHash("sha256").update(id).digest("hex").slice(0, 24);
    expect(await originalRelativePath(id, "u-1", "отчёт/../x?.pdf")).toBe(`attachments/${hex}-u-1-отчёт_.._x_.pdf`);
  });

  test.each([
    ["ascii", "a".repeat(200), 170],
    ["two-byte letters cut before a split", "я".repeat(100), 170],
    ["three-byte characters", "€".repeat(80), 168],
    ["four-byte emoji", "x" + "😀".repeat(60), 169],
  ])("the name is cut to 170 bytes on a character boundary: %s", (_label, name, bytes) => {
    const cut = cutUtf8(name, 170);
    expect(utf8(cut)).toBe(bytes);
    expect(name.startsWith(cut)).toBe(true);
    expect(cut).not.toMatch(/\uFFFD/);
  });
});

function file(name: string, size: number, type = ""): File {
  return new File([new Uint8Array(size).fill(65)], name, { type, lastModified: 7 });
}

const extraction = (blocks: number, chars: number): ExtractionResult => ({
  name: "d.pdf", format: "pdf", status: "ok", fingerprint: "f".repeat(64), metadata: {}, limitations: [],
  blocks: Array.from({ length: blocks }, (_, i) => ({ text: "b".repeat(chars), locator: { kind: "page", page: i + 1 } }) as never),
});

describe("picking files", () => {
  const deps = (saved: string[] = []) => ({
    account: "acc",
    random: () => "r",
    extract: async () => extraction(150, 50),
    save: async (_a: string | null, id: string) => void saved.push(id),
  });

  test("kinds, limits and refusal texts", async () => {
    const saved: string[] = [];
    const { added, errors } = await pickAttachments(
      [
        file("a.png", 10, "image/png"),
        file("big.png", 1_500_001, "image/png"),
        file("notes.md", 20_000),
        file("huge.txt", 180_001, "text/plain"),
        file("doc.pdf", 100, "application/pdf"),
        file("prog.exe", 5, "application/x-msdownload"),
      ],
      [],
      deps(saved),
    );
    expect(added.map((a) => [a.name, a.kind])).toEqual([["a.png", "image"], ["notes.md", "file"], ["doc.pdf", "file"]]);
    expect(added[0].previewUrl).toMatch(/^data:image\/png;base64,QUFB/);
    expect(added[1].content).toHaveLength(12_000);
    const doc = added[2];
    expect(saved).toEqual([doc.id]);
    expect(doc.storageId).toBe(doc.id);
    expect(doc.content!.split("\n")[0]).toContain("100 из 150");
    expect(doc.content!.length).toBeLessThanOrEqual(12_000 + doc.content!.split("\n")[0].length + 1);
    expect(errors).toEqual([
      PICK_TEXTS.imageTooLarge("big.png"),
      PICK_TEXTS.textTooLarge("huge.txt"),
      "prog.exe: поддерживаются изображения, текст, PDF, Word, Excel и PowerPoint",
    ]);
  });

  test("more than 8 at once is refused whole; the context holds at most 24", async () => {
    const nine = Array.from({ length: 9 }, (_, i) => file(`f${i}.txt`, 1, "text/plain"));
    expect(await pickAttachments(nine, [], deps())).toEqual({ added: [], errors: ["Можно добавить не больше 8 файлов за раз"] });
    const existing = (await pickAttachments(nine.slice(0, 8), [], deps())).added;
    const full = [...existing, ...existing, ...existing.slice(0, 7)];
    const more = await pickAttachments(nine.slice(0, 3), full, deps());
    expect(more.added).toHaveLength(1);
    expect(more.errors).toEqual([PICK_TEXTS.tooManyInContext]);
  });
});

describe("at send", () => {
  test("originals are written under attachments/ and the text notes where", async () => {
    const calls: unknown[] = [];
    const [plain, doc] = await materializeOriginals(
      [
        { id: "t", name: "a.txt", size: 1, sizeLabel: "1 Б", mimeType: "text/plain", kind: "file", content: "x" },
        { id: "d", name: "d.pdf", size: 3, sizeLabel: "3 Б", mimeType: "application/pdf", kind: "file", content: "text", storageId: "d" },
      ],
      {
        account: "acc",
        root: "/chat",
        uuid: () => "uuid",
        load: async () => ({ bytes: new Uint8Array([1, 2, 3]).buffer, name: "d.pdf", mimeType: "application/pdf" }),
        writeBytes: async (args) => void calls.push(args),
      },
    );
    expect(plain.content).toBe("x");
    expect(calls).toEqual([{ path: "/chat", relative: doc.originalPath, base64: "AQID" }]);
    expect(doc.originalPath).toMatch(/^attachments\/[0-9a-f]{24}-uuid-d\.pdf$/);
    expect(doc.content).toBe(`text\n\n[Оригинал файла лежит в рабочей папке: ${doc.originalPath}]`);
  });

  test("the model text: plan hint, file context blocks, user text", () => {
    expect(composeApiText({ planHint: "PLAN", attachments: [{ name: "a.txt", content: "A" }, { name: "b", content: "B" }], text: "Q" }))
      .toBe("PLAN\n\nКонтекст файлов:\n\n---\n\na.txt\n\n---\nA\n\n---\n\nb\n\n---\nB\n\nQ");
    expect(composeApiText({ attachments: [], text: "Q" })).toBe("Q");
  });
});
