// @vitest-environment node
import { describe, expect, test } from "vitest";
import { sourceMaterial } from "./route";

const PROJECTS = [{ id: "p1", name: "App", path: "/work/app/" }];

describe("where a source opens", () => {
  test.each([
    ["a web page in a browser tab", { kind: "web", ref: "https://a.example/x" }, { kind: "browser", params: { url: "https://a.example/x" } }],
    [
      "a page that is not http(s) in a source tab",
      { kind: "web", ref: "file:///etc/passwd" },
      { kind: "source", params: { sourceRef: "file:///etc/passwd", sourceKind: "web", sourceResult: false } },
    ],
    [
      "an attached web document in a source tab",
      { kind: "web", ref: "https://a.example/d.pdf", attachment: true, title: "d.pdf" },
      { kind: "source", params: { sourceRef: "https://a.example/d.pdf", sourceKind: "web", sourceResult: false, title: "d.pdf" } },
    ],
    [
      "a file of the source's own project in a file tab",
      { kind: "file", ref: "src_1", path: "/other/lib/a.ts", projectPath: "/other" },
      { kind: "file", params: { path: "lib/a.ts", projectPath: "/other" } },
    ],
    [
      "a file of the working folder in a file tab",
      { kind: "file", ref: "src_2", path: "/chats/c1/out.txt" },
      { kind: "file", params: { path: "out.txt", projectPath: "/chats/c1" } },
    ],
    [
      "a file of one of the chat's projects in a file tab",
      { kind: "file", ref: "src_3", path: "/work/app/README.md" },
      { kind: "file", params: { path: "README.md", projectPath: "/work/app" } },
    ],
    [
      "a file outside every folder in a source tab",
      { kind: "file", ref: "src_4", path: "/data/in.csv", title: "in.csv" },
      { kind: "source", params: { sourceRef: "src_4", sourceKind: "file", sourceResult: false, title: "in.csv" } },
    ],
    [
      "a folder's look-alike prefix is not inside it",
      { kind: "file", ref: "src_5", path: "/work/application/a.ts" },
      { kind: "source", params: { sourceRef: "src_5", sourceKind: "file", sourceResult: false } },
    ],
    [
      "an attached file in a source tab",
      { kind: "attachment", ref: "st-1", path: "/chats/c1/r.pdf", attachment: true },
      { kind: "source", params: { sourceRef: "st-1", sourceKind: "attachment", sourceResult: false } },
    ],
    [
      "a result in a source tab marked as one",
      { kind: "result", ref: "asst-2:p1", result: true },
      { kind: "source", params: { sourceRef: "asst-2:p1", sourceKind: "result", sourceResult: true } },
    ],
  ])("%s", (_name, source, material) => {
    expect(sourceMaterial(source, PROJECTS, "/chats/c1")).toEqual(material);
  });
});
