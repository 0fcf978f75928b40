// @vitest-environment node
import { describe, expect, test } from "vitest";
import type { Attachment } from "../messages";
import { originalsWriter } from "./attach";
import { FOLDER_TEXTS, chatFolder, type FolderBridge } from "./folder";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe("the chat's working folder", () => {
  test("a send is refused while the shell makes the folder and goes once it is made", async () => {
    const made = deferred<unknown>();
    const asked: unknown[] = [];
    let changes = 0;
    const folder = chatFolder({
      account: "acc",
      chatId: "chat-1",
      bridge: { chatWorkspaceEnsure: (account, chatId) => (asked.push([account, chatId]), made.promise) },
      onChange: () => (changes += 1),
    });
    expect(folder.refusal()).toBe(FOLDER_TEXTS.pending);
    expect(folder.path()).toBeNull();
    made.resolve("/home/u/.local/share/zendrik/chats/chat-1");
    expect(await folder.ready).toBe("/home/u/.local/share/zendrik/chats/chat-1");
    expect(folder.refusal()).toBeNull();
    expect(folder.path()).toBe("/home/u/.local/share/zendrik/chats/chat-1");
    expect(asked).toEqual([["acc", "chat-1"]]);
    expect(changes).toBe(1);
  });

  test.each<[string, FolderBridge["chatWorkspaceEnsure"]]>([
    ["the command fails", () => Promise.reject("disk full")],
    ["the command throws at once", () => {
      throw new Error("no shell");
    }],
    ["the answer is no path", () => Promise.resolve("")],
  ])("when %s, the failure is shown and sends stay refused", async (_, ensure) => {
    const folder = chatFolder({ account: "acc", chatId: "c", bridge: { chatWorkspaceEnsure: ensure } });
    expect(await folder.ready).toBeNull();
    expect(folder.status()).toBe("failed");
    expect(folder.refusal()).toBe(FOLDER_TEXTS.failed);
  });

  test("a chat of a project works in the project folder; a host without chat folders refuses nothing", async () => {
    let asked = false;
    const project = chatFolder({
      account: "acc",
      chatId: "c",
      bridge: { chatWorkspaceEnsure: async () => ((asked = true), "/x") },
      projectFolder: () => "/home/u/project",
    });
    expect([project.status(), project.path(), project.refusal(), asked]).toEqual(["ready", "/home/u/project", null, false]);
    const none = chatFolder({ account: "acc", chatId: "c", bridge: {} });
    expect([none.status(), none.path(), none.refusal(), await none.ready]).toEqual(["none", null, null, null]);
  });
});

describe("originals at send", () => {
  const doc: Attachment = { id: "d-1", name: "plan.docx", size: 3, sizeLabel: "3 Б", mimeType: "", kind: "file", content: "text", storageId: "d-1" };

  test("go through project_write_bytes into the ready folder under attachments/ and name where they lie", async () => {
    const writes: string[][] = [];
    const bytes = new TextEncoder().encode("PK\u0003").buffer as ArrayBuffer;
    const loaded: unknown[] = [];
    const write = originalsWriter(
      "acc",
      { path: () => "/chats/c" },
      { projectWriteBytes: async (path, relative, base64) => void writes.push([path, relative, base64]) },
      { load: async (account, id) => (loaded.push([account, id]), { bytes, name: "plan.docx", mimeType: "" }), uuid: () => "0b8d4c1e-1111-4222-8333-944445555666" },
    );
    const [sent] = await write([doc]);
    expect(loaded).toEqual([["acc", "d-1"]]);
    expect(writes).toHaveLength(1);
    const [path, relative, base64] = writes[0];
    expect(path).toBe("/chats/c");
    expect(relative).toMatch(/^attachments\/[0-9a-f]{24}-0b8d4c1e-1111-4222-8333-944445555666-plan\.docx$/);
    expect(atob(base64)).toBe("PK\u0003");
    expect(sent).toMatchObject({ originalPath: relative, materializedRoot: "/chats/c" });
    expect(sent.content).toContain(relative);
  });

  test("are not written without a ready folder or without the write command", async () => {
    let wrote = false;
    const bridge = { projectWriteBytes: async () => void (wrote = true) };
    expect(await originalsWriter("acc", { path: () => null }, bridge)([doc])).toEqual([doc]);
    expect(await originalsWriter("acc", undefined, bridge)([doc])).toEqual([doc]);
    expect(await originalsWriter("acc", { path: () => "/chats/c" }, {})([doc])).toEqual([doc]);
    expect(wrote).toBe(false);
  });
});
