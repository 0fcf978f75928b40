// @vitest-environment node
import { describe, expect, test } from "vitest";
import { attachmentPaths, extractSources, normalizeSourcePath, sourceEntries, sourceId } from "./extract";

const paths = (text: string, folder: string | null = "/home/ada/project", attached: string[] = []) => extractSources(text, folder, attached).map((entry) => entry.path);

describe("source ids", () => {
  test.each([
    ["", "src_811c9dc5"],
    ["a", "src_e40c292c"],
    ["foobar", "src_bf9cf968"],
    ["/home/ada/notes", "src_1855a3c4"],
    // one step per code point, not per UTF-8 byte
    ["/д", "src_9bcc0fde"],
    ["/папка/файл.txt", "src_d8dd9097"],
    ["/😀", "src_911046fa"],
    // no leading zeros
    ["/tmp/120", "src_bc3b37d"],
  ])("%j hashes to %s", (path, id) => {
    expect(sourceId(path)).toBe(id);
  });

  test("an entry's id is the hash of its normalised path", () => {
    expect(extractSources("Прочитай /home/ada/notes/ и ./docs", "/home/ada")).toEqual([
      { id: "src_1855a3c4", path: "/home/ada/notes" },
      { id: sourceId("/home/ada/docs"), path: "/home/ada/docs" },
    ]);
  });
});

describe("paths named in a message", () => {
  test.each([
    ["an absolute and a ./ path give two entries, the relative one in the working folder", "Сравни /etc/hosts и ./notes/todo.md", ["/etc/hosts", "/home/ada/project/notes/todo.md"]],
    ["a sentence that says не смотри names nothing", "Не смотри /home/ada/secret и ./private.", []],
    ["not looking, in other words", "Пожалуйста, не прочитай /a/b. Don't open /c/d; never touch /e/f; avoid /g/h", []],
    ["an example names nothing", "Например, /usr/share/doc. Пример пути: /x/y. For example /z/w", []],
    ["only the negated sentence is skipped", "Не трогай /a/b. Прочитай /c/d", ["/c/d"]],
    ["a single slash is never a source, nor is a path up to the root", "Раздели на / и ../../../..", []],
    ["./ alone is the working folder", "Смотри в ./", ["/home/ada/project"]],
    ["../x in /a/b becomes /a/x", "Посмотри ../x", ["/a/x"], "/a/b"],
    ["relative paths need an absolute working folder", "Посмотри ./x и /y", ["/y"], null],
    ["quoted paths keep their spaces", "Открой «/home/ada/My Docs» и `./src dir/a.ts`", ["/home/ada/My Docs", "/home/ada/project/src dir/a.ts"]],
    ["bare paths stop at brackets, commas and quotes, trailing dots and colons dropped", "Файлы (/a/b.txt), cfg=/etc/x.conf, см.:/c/d. И /e/f:", ["/a/b.txt", "/etc/x.conf", "/c/d", "/e/f"]],
    ["a path inside a word or an address is not one", "и/или 1/2 https://example.com/a/b file:///tmp/x", []],
    ["fenced code and quoted lines are set aside", "```sh\ncat /etc/passwd\n```\n> посмотри /quoted/line\nПрочитай /kept", ["/kept"]],
    ["an unclosed fence runs to the end", "Прочитай /a\n~~~\n/b\n/c", ["/a"]],
    ["an apostrophe opens no quote", "Read the user's file '/srv/my data' now", ["/srv/my data"]],
    ["duplicates count once, . and .. segments resolve", "/a/./b и /a/c/../b и /a//b/", ["/a/b"]],
    ["a ..-step between backslashes is refused", "Открой /a\\..\\b и /c", ["/c"]],
  ])("%s", (_name, text, expected, folder: string | null = "/home/ada/project") => {
    expect(paths(text, folder)).toEqual(expected);
  });

  test("sentences split at semicolons and before a capital after the end mark", () => {
    // The negation of the second sentence does not reach the first or third.
    expect(paths("Прочитай /a/one. Не смотри /a/two! Open /a/three; never /a/four")).toEqual(["/a/one", "/a/three"]);
  });

  test("20 named paths keep the first 16, in order", () => {
    const named = Array.from({ length: 20 }, (_, i) => `/data/file-${i}`);
    expect(paths(`Сравни ${named.join(" ")}`)).toEqual(named.slice(0, 16));
  });

  test("attachments come after the text's paths and within the 16", () => {
    expect(paths("Прочитай /a", "/w", ["/att/one.pdf", "/a"])).toEqual(["/a", "/att/one.pdf"]);
    const named = Array.from({ length: 16 }, (_, i) => `/n/${i}`).join(" ");
    expect(paths(named, "/w", ["/att/late.pdf"])).not.toContain("/att/late.pdf");
    expect(attachmentPaths([{ path: "/picked/a.pdf" }, { originalPath: "attachments/b.docx", materializedRoot: "/w" }, {}])).toEqual(["/picked/a.pdf", "/w/attachments/b.docx"]);
  });

  test("only the first 512 Ki characters are read", () => {
    const filler = "а".repeat(512 * 1024 - 2);
    expect(paths(`${filler} /a /b`)).toEqual([]);
    expect(paths(`/early ${filler}`)).toEqual(["/early"]);
  });
});

describe("normalising a path", () => {
  test.each([
    ["  /a/b  ", null, "/a/b"],
    ["/", null, null],
    ["/..", null, null],
    ["", null, null],
    ["a/b", "/w", null],
    ["~/notes", "/w", null],
    ["./x", "relative", null],
    ["/a\u0007b", null, null],
    ["../../../x", "/a/b", "/x"],
  ])("%j in %j is %j", (raw, folder, expected) => {
    expect(normalizeSourcePath(raw, folder)).toBe(expected);
  });

  test("a path longer than the engine takes is refused", () => {
    expect(normalizeSourcePath(`/${"я".repeat(2_048)}`, null)).toBeNull();
    expect(normalizeSourcePath(`/${"я".repeat(2_047)}`, null)).not.toBeNull();
  });
});

describe("entries handed over or stored", () => {
  test("only {id, path} entries the engine takes are kept", () => {
    const good = { id: "src_1", path: "/a" };
    expect(
      sourceEntries([good, "/plain/string", { id: "src_1", path: "/dup" }, { id: "workspace", path: "/w" }, { id: "src_2", path: "/a/../b" }, { id: "src_3", path: "/c", extra: 1 }, { id: "src_4", path: "/d" }]),
    ).toEqual([good, { id: "src_4", path: "/d" }]);
    expect(sourceEntries(undefined)).toEqual([]);
  });
});
