// @vitest-environment node
import { describe, expect, test } from "vitest";
import type { ChatMessage } from "../../chat/messages";
import { chatSources, listedSources, sourceView } from "./sources";

const exec = (item: Record<string, unknown>) => `<zendrik-exec>${JSON.stringify(item)}</zendrik-exec>`;
const PNG = "data:image/png;base64,iVBORw0KGgo=";
const RESULTS = JSON.stringify({ results: [{ title: "Киты", url: "https://whales.example/a" }, { title: "", url: "https://b.example/x" }, { title: "bad", url: "javascript:alert(1)" }] });

const file = { id: "doc-1", name: "report.pdf", size: 10, sizeLabel: "10 Б", mimeType: "application/pdf", kind: "file" as const, storageId: "st-1" };
const note = { id: "ctx-1", name: "Комментарий к diff", size: 5, sizeLabel: "5 Б", mimeType: "text/plain", kind: "context" as const, content: "строка 3: опечатка" };
const shot = { id: "img-1", name: "shot.png", size: 5, sizeLabel: "5 Б", mimeType: "image/png", kind: "image" as const, previewUrl: PNG };

const CHAT: ChatMessage[] = [
  { id: "user-1", role: "user", content: "Посмотри /data/in.csv", timestamp: 1, attachments: [file, note, shot], sourcePaths: [{ id: "src_1", path: "/data/in.csv" }] },
  {
    id: "asst-2",
    role: "assistant",
    timestamp: 2,
    content: [
      exec({ id: "s1", kind: "tool", command: "web_search", status: "inProgress", args: { query: "киты" } }),
      exec({ id: "s1", kind: "tool", command: "web_search", status: "completed", args: { query: "киты" }, output: RESULTS }),
      exec({ id: "s2", kind: "tool", command: "web_search", status: "completed", args: { query: "ничего" }, output: JSON.stringify({ results: [] }) }),
      exec({ id: "f1", kind: "tool", command: "web_fetch", status: "completed", args: { url: "https://whales.example/a" } }),
      exec({ id: "f2", kind: "tool", command: "web_fetch", status: "completed", args: { url: "file:///etc/passwd" } }),
      exec({ id: "p1", kind: "tool", command: "create_issue", serverLabel: "Linear", toolTitle: "Создать задачу", status: "inProgress" }),
      exec({ id: "p1", kind: "tool", command: "create_issue", serverLabel: "Linear", toolTitle: "Создать задачу", status: "completed", output: `Готово ${PNG}` }),
      exec({ id: "r1", kind: "tool", command: "project_read_file", status: "completed", target: "a.ts", output: "const a = 1;" }),
      "Ответ",
    ].join(""),
  },
  {
    id: "asst-3",
    role: "assistant",
    timestamp: 3,
    content: exec({ id: "p2", kind: "tool", command: "create_issue", serverLabel: "Linear", status: "completed" }) + exec({ id: "p3", kind: "tool", command: "list_issues", serverLabel: "Linear", status: "completed" }),
  },
];

describe("the chat's sources", () => {
  test("attachments, named paths, found and opened pages and plugins, each once, in the order met", () => {
    expect(listedSources(CHAT).map((s) => [s.kind, s.ref, s.title])).toEqual([
      ["attachment", "st-1", "report.pdf"],
      ["attachment", "ctx-1", "Комментарий к diff"],
      ["attachment", "img-1", "shot.png"],
      ["file", "src_1", "in.csv"],
      ["search", "asst-2:s1", "киты"],
      ["web", "https://whales.example/a", "https://whales.example/a"],
      ["plugin", "Linear", "Linear"],
    ]);
    expect(chatSources([])).toEqual([]);
  });

  test.each([
    ["an attachment with its original goes to the file viewer", "attachment", "st-1", false, { view: "attachment", attachment: file }],
    ["an attachment is found by its id too", "attachment", "doc-1", false, { view: "attachment", attachment: file }],
    ["a context attachment shows its stored text", "attachment", "ctx-1", false, { view: "text", title: "Комментарий к diff", text: "строка 3: опечатка" }],
    ["a picture kept without an original shows the picture", "attachment", "img-1", false, { view: "picture", title: "shot.png", url: PNG }],
    [
      "a named path opens as an attachment read from its folder",
      "file",
      "src_1",
      false,
      { view: "attachment", attachment: { id: "src_1", name: "in.csv", path: "/data/in.csv", size: 0, sizeLabel: "", mimeType: "", kind: "file" } },
    ],
    [
      "a web search shows the http(s) pages it found",
      "search",
      "asst-2:s1",
      false,
      { view: "pages", title: "киты", pages: [{ title: "Киты", url: "https://whales.example/a" }, { title: "https://b.example/x", url: "https://b.example/x" }] },
    ],
    [
      "a plugin shows its tools with their use counts across replies",
      "plugin",
      "Linear",
      false,
      { view: "uses", title: "Linear", uses: [{ name: "Создать задачу", count: 1 }, { name: "create_issue", count: 1 }, { name: "list_issues", count: 1 }] },
    ],
    ["a result with a picture shows the picture", "result", "asst-2:p1", true, { view: "picture", title: "Создать задачу", url: PNG }],
    ["a result's text", "result", "asst-2:r1", true, { view: "text", title: "project_read_file", text: "const a = 1;" }],
  ])("%s", (_name, kind, ref, result, view) => {
    expect(sourceView(CHAT, kind, ref, result)).toEqual(view);
  });

  test.each([
    ["attachment", "st-gone"],
    ["file", "src_gone"],
    ["search", "asst-2:s2"],
    ["search", "asst-9:s1"],
    ["plugin", "GitHub"],
    ["result", "asst-2:none"],
    ["attachment", ""],
  ])("a %s source %j that the chat no longer has is gone", (kind, ref) => {
    expect(sourceView(CHAT, kind, ref)).toBeNull();
  });
});
