// @vitest-environment node
// A text read started ahead of its viewer: the viewer's load takes the
// answer under way instead of asking again, once, and only while it is
// under way; files shown as bytes are not read ahead.
import { afterEach, describe, expect, test, vi } from "vitest";
import { nativeProjectFiles } from "./load";
import { readTextAhead } from "./read-ahead";

interface Asked {
  folder: string;
  relative: string;
  answer(value: unknown): void;
  fail(error: unknown): void;
}

// A bridge whose project_read_file answers only when the test says so.
function bridge() {
  const asked: Asked[] = [];
  const projectReadFile = (folder: string, relative: string) =>
    new Promise((answer, fail) => asked.push({ folder, relative, answer, fail }));
  vi.stubGlobal("window", { zendrikDesktop: { projectReadFile } });
  return asked;
}

const read = (content: string) => ({ content, size: content.length, modified: 5, truncated: false, binary: false });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => vi.unstubAllGlobals());

describe("reading ahead", () => {
  test("the viewer's load takes the answer under way, and only once", async () => {
    const asked = bridge();
    readTextAhead("/p", "src/a.ts");
    readTextAhead("/p", "src/a.ts");
    expect(asked.map((a) => [a.folder, a.relative])).toEqual([["/p", "src/a.ts"]]);
    const files = nativeProjectFiles()!;
    const loading = files.readText("/p", "src/a.ts");
    const second = files.readText("/p", "src/a.ts");
    expect(asked).toHaveLength(2);
    asked[0].answer(read("early"));
    asked[1].answer(read("again"));
    expect((await loading).content).toBe("early");
    expect((await second).content).toBe("again");
  });

  test("a load after the answer came reads the file afresh", async () => {
    const asked = bridge();
    readTextAhead("/p", "notes.md");
    asked[0].answer(read("old"));
    await settle();
    const loading = nativeProjectFiles()!.readText("/p", "notes.md");
    expect(asked).toHaveLength(2);
    asked[1].answer(read("new"));
    expect((await loading).content).toBe("new");
  });

  test("another file, or the same name in another folder, is read for itself", async () => {
    const asked = bridge();
    readTextAhead("/p", "a.ts");
    const files = nativeProjectFiles()!;
    void files.readText("/p", "b.ts");
    void files.readText("/q", "a.ts");
    expect(asked.map((a) => [a.folder, a.relative])).toEqual([["/p", "a.ts"], ["/p", "b.ts"], ["/q", "a.ts"]]);
  });

  test("a failed read reaches the load that took it, and is no unhandled failure when nobody does", async () => {
    const asked = bridge();
    readTextAhead("/p", "gone.ts");
    const loading = nativeProjectFiles()!.readText("/p", "gone.ts");
    asked[0].fail("Файл не найден");
    await expect(loading).rejects.toBe("Файл не найден");
    readTextAhead("/p", "left.ts");
    asked[1].fail("Файл не найден");
    await settle();
  });

  test.each(["manual.pdf", "chart.png", "deck.pptx", "book.xlsx"])("%s is shown as bytes and is not read ahead", (name) => {
    const asked = bridge();
    readTextAhead("/p", name);
    expect(asked).toEqual([]);
  });

  test("outside the desktop nothing is read", () => {
    expect(() => readTextAhead("/p", "a.ts")).not.toThrow();
  });
});
