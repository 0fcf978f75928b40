// @vitest-environment node
import { describe, expect, test } from "vitest";
import { replyMaterials } from "./materials";
import type { ExecItem } from "./types";

const tool = (command: string, fields: Partial<ExecItem> = {}): ExecItem => ({ id: `${command}-${Math.random()}`, kind: "tool", command, status: "completed", ...fields });

describe("materials of a reply", () => {
  test.each<[string, ExecItem, object | null]>([
    [
      "a created note, from its answer",
      tool("notes_create", { args: { title: "План" }, output: "Заметка «План» создана (id n-1). Она в разделе Notes. Для открытия вызови notes_open с этим id. Ссылка: zendrik://note/n-1" }),
      { kind: "note", key: "note:n-1", title: "План", link: "zendrik://note/n-1" },
    ],
    ["an opened note by its id alias", tool("notes_open", { args: { noteId: "n-2" }, output: "Заметка «Идеи» открыта рядом с чатом." }), { key: "note:n-2", title: "Идеи" }],
    ["the notes list opened without an id", tool("notes_open", { args: {}, output: "Заметки открыты рядом с чатом." }), null],
    [
      "a board drawn anew",
      tool("draw_create_diagram", { args: { title: "Схема" }, output: "Доска «Схема» создана: 3 фигур и 2 стрелок (id b-1). Ссылка: zendrik://draw/b-1" }),
      { kind: "board", key: "board:b-1", title: "Схема", link: "zendrik://draw/b-1" },
    ],
    ["a board read by id", tool("draw_read", { args: { board_id: "b-2" }, output: "…" }), { key: "board:b-2", title: "b-2" }],
    [
      "a created document",
      tool("document_create", { output: "Создан PDF: /home/ada/Документы/report-3.pdf (2 стр.). Он открыт у пользователя в боковой панели." }),
      { kind: "file", key: "file:/home/ada/Документы/report-3.pdf", title: "report-3.pdf", folder: "/home/ada/Документы", name: "report-3.pdf" },
    ],
    ["a new file written in the project", tool("project_write_file", { args: { path: "src/new.ts" }, change: { kind: "create" } }), { key: "file:/work/site/src/new.ts", folder: "/work/site/src", name: "new.ts" }],
    ["an existing file rewritten", tool("project_write_file", { args: { path: "src/a.ts" }, change: { kind: "modify" } }), null],
    ["a failed note", tool("notes_create", { status: "failed", output: "Ссылка: zendrik://note/n-9" }), null],
    ["a note id outside the allowed shape", tool("notes_read", { args: { id: "../x" }, output: "" }), null],
  ])("%s", (_name, item, expected) => {
    const found = replyMaterials([item], "/work/site/");
    if (expected === null) expect(found).toEqual([]);
    else expect(found).toEqual([expect.objectContaining(expected)]);
  });

  test("a material touched twice is listed once, where it was last touched, with its latest title", () => {
    const found = replyMaterials([
      tool("notes_create", { args: { title: "Черновик" }, output: "(id n-1)" }),
      tool("draw_open", { args: { id: "b-1" }, output: "Доска «Схема» открыта рядом с чатом." }),
      tool("notes_update", { args: { id: "n-1", title: "Итог" }, output: "Заметка «Итог» обновлена." }),
    ]);
    expect(found.map((m) => [m.key, m.title])).toEqual([
      ["board:b-1", "Схема"],
      ["note:n-1", "Итог"],
    ]);
  });
});
