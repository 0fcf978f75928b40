// @vitest-environment node
import { createHash } from "node:crypto";
import { beforeEach, describe, expect, test } from "vitest";
import { HandlerRegistry, type HandlerContext } from "../executor/handlers";
import { createExecutor } from "../executor/execute";
import { NO_PATH, NO_PROJECT, outsideText, forgetToolState } from "./common";
import { context, FakeProject, FOLDER } from "../fake-project.test-support";
import { answerProjectTool, PROJECT_SERVERS, registerProjectTools } from "./index";
import { buildRegistry } from "../registry";
import { buildCatalogue } from "../catalogue";
import { toolRoute } from "../routes";
import { DOCUMENT_SERVER_TOOLS, registerDocumentTools } from "../documents/index";
import { LINE_CUT, pageOf } from "./read";
import { NO_VERSION_TEXT, shrinkText, tooLargeText } from "./write";

const sha = (text: string) => createHash("sha256").update(text).digest("hex");

let project: FakeProject;
beforeEach(() => {
  forgetToolState("run-1");
  project = new FakeProject({ "src/app.ts": "const a = 1;\n", "notes/README.md": "# notes\n" });
});

const call = (name: string, args: Record<string, unknown>, ctx: Partial<HandlerContext> = {}) => answerProjectTool(project.deps(), name, args, context(ctx));

describe("common refusals", () => {
  test.each<[string, Record<string, unknown>, string]>([
    ["project_read_file", {}, NO_PATH],
    ["project_write_file", { content: "x" }, NO_PATH],
    ["project_read_file", { path: "/home/u/apple/x" }, outsideText(FOLDER)],
    ["project_edit_file", { path: "~/x", old_text: "a", new_text: "b" }, outsideText(FOLDER)],
    ["project_delete_file", { path: "a" }, "Неизвестный инструмент project_delete_file."],
  ])("%s %j", async (name, args, text) => {
    expect(await call(name, args)).toEqual({ text, isError: true });
    expect(project.calls).toEqual([]);
  });

  test("a chat without a folder, or a shell without the command, has nowhere to work", async () => {
    expect(await answerProjectTool(project.deps(null), "project_list_files", {}, context())).toEqual({ text: NO_PROJECT, isError: true });
    project.bound.delete("project_read_file");
    expect(await call("project_read_file", { path: "a" })).toEqual({ text: NO_PROJECT, isError: true });
  });

  test("a missing file lists names alike in its folder", async () => {
    project.files.set("notes/readme.txt", "x");
    const answer = await call("project_read_file", { path: "./notes/Readme.md" });
    expect(answer).toEqual({ text: "Файла notes/Readme.md нет. Похожие: notes/README.md, notes/readme.txt — исправь путь и повтори вызов.", isError: true });
    const none = await call("project_read_file", { file_path: `${FOLDER}/zzz.md` });
    expect(none.text).toBe("Файла zzz.md нет. Посмотри, что есть, через project_list_files.");
  });
});

describe("reading", () => {
  test("a full read shows size, hash and line count and verifies the version", async () => {
    const answer = await call("project_read_file", { path: "src/app.ts" });
    expect(answer.text).toBe(`src/app.ts (13 байт; sha256=${sha("const a = 1;\n")}; строк: 1)\n\nconst a = 1;\n`);
    const write = await call("project_write_file", { path: "src/app.ts", content: "const a = 2;\n" });
    expect(write.isError).toBeUndefined();
    expect(project.calls.at(-1)?.args.expectedSha256).toBe(sha("const a = 1;\n"));
  });

  test("a range the native side did not cut is numbered here", async () => {
    project.files.set("big.txt", ["one\r", "two", "x".repeat(70_000)].join("\n"));
    const first = await call("project_read_file", { path: "big.txt", start_line: 1, line_count: 2 });
    expect(first.text).toBe(
      `big.txt (70009 байт; sha256=${sha(project.text("big.txt")!)}; строки 1–2 из 3; next_line=3)\n(в начале каждой строки — номер и TAB; это не часть файла)\n\n     1\tone\n     2\ttwo`,
    );
    const long = await call("project_read_file", { path: "big.txt", start_line: 3 });
    expect(long.text.endsWith(LINE_CUT)).toBe(true);
    expect(long.text).toContain("строки 3–3 из 3)");
    const empty = await call("project_read_file", { path: "big.txt", start_line: 9 });
    expect(empty.text).toContain("; строки нет из 3)\n(в файле нет строк в этом диапазоне)");
  });

  test("a page stops before 60,000 characters and always holds its first line", () => {
    const lines = Array.from({ length: 3000 }, () => "y".repeat(99));
    const page = pageOf(lines.join("\n"), 1, 2000);
    expect(page.content.length).toBeLessThanOrEqual(60_000);
    // 106 characters a numbered line, 107 with its feed: 560 lines fit.
    expect(page.endLine).toBe(560);
    expect(page.nextLine).toBe(561);
  });

  test.each<[Record<string, unknown>, string]>([
    [{ start_line: 0 }, "start_line должен быть целым числом не меньше 1."],
    [{ start_line: 1.5 }, "start_line должен быть целым числом не меньше 1."],
    [{ line_count: 0 }, "line_count должен быть целым числом не меньше 1."],
  ])("a bad range %j is refused", async (range, text) => {
    expect(await call("project_read_file", { path: "src/app.ts", ...range })).toEqual({ text, isError: true });
  });

  test("a binary file is not shown", async () => {
    project.overrides.set("project_read_file", () => ({ binary: true, content: "", size: 10, truncated: false }));
    expect((await call("project_read_file", { path: "a.bin" })).text).toBe("a.bin: двоичный файл, 10 байт — прочитать как текст нельзя.");
  });
});

describe("writing", () => {
  test("content over 32 KiB is refused before anything is read", async () => {
    const answer = await call("project_write_file", { path: "a.txt", content: "я".repeat(20_000) });
    expect(answer).toEqual({ text: tooLargeText(40_000), isError: true });
    expect(answer.text).toContain("(40 КБ, лимит 32 КБ)");
    expect(project.calls).toEqual([]);
  });

  test("an overwrite that would drop most of a text needs overwrite_smaller", async () => {
    project.files.set("long.txt", "z".repeat(1000));
    await call("project_read_file", { path: "long.txt" });
    expect(await call("project_write_file", { path: "long.txt", content: "w".repeat(200) })).toEqual({ text: shrinkText("long.txt", 1000, 200), isError: true });
    expect(project.commands()).not.toContain("project_write_file");
    const forced = await call("project_write_file", { path: "long.txt", content: "w".repeat(200), overwrite_smaller: true });
    expect(forced.text).toBe(`Сохранено: ${FOLDER}/long.txt (200 байт).`);
  });

  // Which hash an overwrite sends, by the hash given, whether the file
  // exists and the version this run verified.
  const V = sha("const a = 1;\n");
  const G = "b".repeat(64);
  test.each<[string, string | undefined, boolean, boolean, string | null]>([
    ["absent given, file exists", "absent", true, true, "absent"],
    ["absent given, file missing", "absent", false, false, "absent"],
    ["no hash, file missing", undefined, false, false, "absent"],
    ["no hash, file exists, never read", undefined, true, false, null],
    ["no hash, file exists, read", undefined, true, true, V],
    ["hash given, never read", G, true, false, null],
    ["hash given, differs from the read", G, true, true, null],
    ["hash given, equals the read", V, true, true, V],
  ])("%s", async (_name, expected, exists, read, sent) => {
    const path = exists ? "src/app.ts" : "new.ts";
    if (read) await call("project_read_file", { path });
    project.calls.length = 0;
    const answer = await call("project_write_file", { path, content: "const b = 2;\n", ...(expected ? { expected_sha256: expected } : {}) });
    const written = project.calls.find((c) => c.command === "project_write_file");
    if (sent === null) {
      expect(answer).toEqual({ text: NO_VERSION_TEXT, isError: true });
      expect(written).toBeUndefined();
    } else {
      expect(written?.args.expectedSha256).toBe(sent);
    }
  });

  test("an append without a hash is not checked, and shows its change", async () => {
    const answer = await call("project_write_file", { path: "src/app.ts", content: "const b = 2;\n", mode: "append" });
    expect(project.calls.at(-1)?.args).toEqual({ path: FOLDER, relative: "src/app.ts", contents: "const b = 2;\n", mode: "append" });
    expect(answer.text).toBe(`Сохранено: ${FOLDER}/src/app.ts (13 байт).\nDiff (предпросмотр, +1/-0):\n+ 2: const b = 2;`);
  });

  test("a written file's hash is the version for the next overwrite; a copied read header is dropped", async () => {
    await call("project_write_file", { path: "doc.md", content: "first\n", expected_sha256: "absent" });
    const header = `doc.md (6 байт; sha256=${sha("first\n")})\n\n`;
    const answer = await call("project_write_file", { path: "doc.md", content: `${header}second\n` });
    expect(answer.isError).toBeUndefined();
    expect(project.text("doc.md")).toBe("second\n");
    expect(answer.structured?.artifact).toEqual({ kind: "file", path: "doc.md", projectPath: FOLDER, title: "doc.md" });
  });

  test("a native refusal is a failure without effect; any other failure is an unknown effect", async () => {
    project.files.set("x.txt", "x");
    project.overrides.set("project_read_file", () => ({ binary: false, content: "x", sha256: sha("x"), size: 1, total_lines: 1, truncated: false }));
    await call("project_read_file", { path: "x.txt" });
    project.overrides.set("project_write_file", () => {
      throw "Файл изменился после чтения. Файл не записан; прочитай его заново через project_read_file.";
    });
    expect((await call("project_write_file", { path: "x.txt", content: "y" })).isError).toBe(true);
    project.overrides.set("project_write_file", () => {
      throw "No space left on device";
    });
    await expect(call("project_write_file", { path: "x.txt", content: "y" })).rejects.toThrow("No space left on device");
  });

  test("a mode other than overwrite and append is refused", async () => {
    expect(await call("project_write_file", { path: "a", content: "x", mode: "prepend" })).toEqual({
      text: 'Неизвестный режим записи: допустимы mode="overwrite" и mode="append".',
      isError: true,
    });
  });
});

describe("engine file bridges replace the native read and write", () => {
  test.each<[string, string]>([
    ["file_changed", "Файл изменился после чтения. Файл не записан; прочитай его заново через project_read_file."],
    ["file_exists", 'Файл уже существует; expected_sha256="absent" его не заменяет.'],
    ["expected_sha256_required", "Для полной замены существующего файла нужен expected_sha256 из свежего project_read_file."],
  ])("write refusal %s", async (code, text) => {
    const bridges = {
      read: async () => {
        throw { code: "not_found", message: "missing" };
      },
      write: async () => {
        throw { code, message: "engine text" };
      },
    };
    expect(await call("project_write_file", { path: "n.txt", content: "x" }, { bridges })).toEqual({ text, isError: true });
    expect(project.calls).toEqual([]);
  });

  test("a read through the bridge, and its missing file", async () => {
    const bridges = { read: async (request: { path: string }) => ({ binary: false, content: "hi\n", sha256: sha("hi\n"), size: 3, total_lines: 1, truncated: false, path: request.path }) };
    expect((await call("project_read_file", { path: "a.txt" }, { bridges })).text).toBe(`a.txt (3 байт; sha256=${sha("hi\n")}; строк: 1)\n\nhi\n`);
    const missing = { read: async () => Promise.reject({ code: "not_found" }) };
    expect((await call("project_read_file", { path: "app.ts" }, { bridges: missing })).text).toMatch(/^Файла app\.ts нет\./);
  });
});

describe("editing, listing, searching and folders", () => {
  test("an edit answers its count and a computed preview", async () => {
    const answer = await call("project_edit_file", { path: "src/app.ts", old_text: "1", new_text: "42" });
    expect(answer.text).toBe(`Изменено: ${FOLDER}/src/app.ts (замен: 1).\nDiff (предпросмотр, +1/-1):\n- 1: const a = 1;\n+ 1: const a = 42;`);
  });

  test.each<[string, string]>([
    ["nope", "текст не найден в файле"],
    ["a", "текст встречается 2 раз"],
  ])("an edit of %j is refused by the native side", async (oldText, text) => {
    project.files.set("src/app.ts", "a a");
    expect(await call("project_edit_file", { path: "src/app.ts", old_text: oldText, new_text: "b" })).toEqual({ text, isError: true });
  });

  test("a listing, an empty folder and a search", async () => {
    expect((await call("project_list_files", { path: "notes" })).text).toBe(`${FOLDER}/notes\nnotes/README.md  (8 Б)`);
    expect((await call("project_list_files", { path: "empty" })).text).toBe(`${FOLDER}/empty\nПапка пуста.`);
    project.overrides.set("project_search", () => ({ limited: true, matches: [{ path: "src/app.ts", line: 1, text: "const a" }, { path: "a.md", line: null, text: "(имя файла)" }] }));
    expect((await call("project_search", { q: "const", path: "src" })).text).toBe("src/app.ts:1  const a\na.md  (имя файла)\n…(показаны первые 200 совпадений)");
    expect(project.calls.at(-1)?.args).toEqual({ path: FOLDER, query: "const", subfolder: "src" });
    project.overrides.set("project_search", () => ({ limited: false, matches: [] }));
    expect((await call("project_search", { query: "zzz" })).text).toBe("Ничего не найдено по «zzz».");
    expect((await call("project_make_dir", { path: "a/b" })).text).toBe(`Создана папка: ${FOLDER}/a/b`);
  });

  test.each<[unknown, unknown, string]>([
    ["relative/dir", null, "Укажи явный абсолютный путь новой папки, без ~ и .. . Если место неизвестно, задай пользователю вопрос."],
    ["/a/../b", null, "Укажи явный абсолютный путь новой папки, без ~ и .. . Если место неизвестно, задай пользователю вопрос."],
    ["/srv/new", { full: "/srv/new", created: true }, "Создана папка: /srv/new. Рабочая папка задачи не изменена."],
    ["C:\\work\\new", { full: "C:\\work\\new", created: false }, "Папка уже существует: C:\\work\\new. Рабочая папка задачи не изменена."],
    ["/srv/x", { full: "/srv/x" }, "Не удалось подтвердить создание папки."],
  ])("filesystem_make_dir %j", async (path, native, text) => {
    project.overrides.set("filesystem_make_dir", () => native);
    expect((await call("filesystem_make_dir", { path })).text).toBe(text);
  });
});

test("registered handlers run under the executor: refusals fail, unknown effects stay unknown", async () => {
  const handlers = new HandlerRegistry();
  registerProjectTools(project.deps(), handlers);
  const executor = createExecutor({ decide: () => "allow", approve: async () => ({ outcome: "allowed" }), handlers });
  const route = { id: "project_write_file", serverId: "zendrik-project", name: "project_write_file" };
  const run = { routes: [route], scope: { accountId: "a", workspaceId: "w" }, internetForbidden: false, store: null, policy: () => ({ mode: "bypass" as const, rules: { allow: [], deny: [], alwaysAllow: [] }, mailGrant: false, projectAlwaysApply: false }) };
  const item = (args: Record<string, unknown>) => ({ workId: "w", executorId: "e", runId: "run-1", operationId: "o", chatId: "c", toolName: "project_write_file", arguments: args });
  const ok = await executor(item({ path: "n.md", content: "# hi\n" }), run, { signal: new AbortController().signal });
  expect(ok.status).toBe("succeeded");
  expect(ok.change).toMatchObject({ path: `${FOLDER}/n.md`, kind: "create" });
  expect((await executor(item({ path: "n.md", content: "x", mode: "bad" }), run, { signal: new AbortController().signal })).status).toBe("failed");
  project.overrides.set("project_write_file", () => {
    throw "disk gone";
  });
  expect((await executor(item({ path: "n.md", content: "# hi\n" }), run, { signal: new AbortController().signal })).status).toBe("outcome_unknown");
});

test("both servers enter the registry with their schemas and explicit hints", () => {
  const built = buildRegistry(PROJECT_SERVERS);
  expect(built.ok).toBe(true);
  if (!built.ok) return;
  expect(built.excluded).toEqual([]);
  expect(built.entries.map((e) => e.safeName)).toEqual([
    "project_list_files",
    "project_read_file",
    "project_search",
    "project_write_file",
    "project_edit_file",
    "project_make_dir",
    "project_run_command",
    "filesystem_make_dir",
  ]);
  for (const entry of built.entries) {
    expect(Object.keys(entry.annotations ?? {}).sort()).toEqual(["destructiveHint", "idempotentHint", "openWorldHint", "readOnlyHint"]);
    expect(entry.description).not.toBe("");
  }
});

test("a step's catalogue offers every project, file-system and document tool with its schema, and each has a handler", () => {
  const built = buildRegistry([...PROJECT_SERVERS, DOCUMENT_SERVER_TOOLS]);
  expect(built.ok).toBe(true);
  if (!built.ok) return;
  const handlers = new HandlerRegistry();
  const removers = [registerProjectTools(project.deps(), handlers), registerDocumentTools({ folderOf: () => FOLDER }, handlers)];
  const catalogue = buildCatalogue(built.entries, { window: 128_000, local: false, lazy: true });
  expect(catalogue.report.dropped).toEqual([]);
  expect(catalogue.definitions.map((d) => d.function.name)).toEqual(built.entries.map((e) => e.safeName));
  expect(catalogue.definitions).toHaveLength(11);
  for (const definition of catalogue.definitions) {
    expect(definition.function.parameters).toMatchObject({ type: "object", properties: expect.any(Object) });
    expect(String(definition.function.description).length).toBeGreaterThan(20);
  }
  for (const entry of catalogue.tools) {
    const route = toolRoute(entry);
    expect(entry.builtIn).toBe(true);
    expect(Object.keys(route.annotations ?? {}).sort()).toEqual(["destructiveHint", "idempotentHint", "openWorldHint", "readOnlyHint"]);
    expect(handlers.handlerFor(route, true)).not.toBeNull();
  }
  removers.forEach((remove) => remove());
  expect(catalogue.tools.filter((e) => handlers.handlerFor(toolRoute(e), true))).toEqual([]);
});
