// @vitest-environment node
import { describe, expect, test } from "vitest";
import { sha256Hex } from "./bytes";
import type { ProjectFiles, TextRead } from "./load";
import { saveDraft } from "./save";

// A one-file disk whose modified time a test may keep while changing it.
function disk(initial: string) {
  const state = { content: initial, modified: 1000, writes: [] as string[], readFails: false, writeError: null as string | null };
  const files: ProjectFiles = {
    async readBytes() {
      throw new Error("unused");
    },
    async readText(): Promise<TextRead> {
      if (state.readFails) throw new Error("нет доступа");
      return { content: state.content, size: state.content.length, modified: state.modified, truncated: false, binary: false };
    },
    async writeText(_folder, _path, contents) {
      if (state.writeError) throw state.writeError;
      state.writes.push(contents);
      state.content = contents;
      state.modified += 1;
    },
    async localUrl() {
      return "";
    },
  };
  return { state, files };
}

const request = async (loaded: string, draft: string, force = false) => ({
  folder: "/p",
  path: "a.txt",
  draft,
  loadedText: loaded,
  loadedDigest: await sha256Hex(loaded),
  force,
});

describe("saving an edited file", () => {
  test("an unchanged disk file is written and the draft becomes the loaded text", async () => {
    const { state, files } = disk("старый");
    const outcome = await saveDraft(files, await request("старый", "новый"));
    expect(state.writes).toEqual(["новый"]);
    expect(outcome).toEqual({ kind: "saved", text: "новый", digest: await sha256Hex("новый"), size: 5, modified: 1001 });
  });

  test("a change on disk that kept its modified time stops the save", async () => {
    const { state, files } = disk("старый");
    state.content = "чужой";
    expect(await saveDraft(files, await request("старый", "новый"))).toEqual({ kind: "conflict" });
    expect(state.writes).toEqual([]);
  });

  test("without a digest the loaded text itself is compared", async () => {
    const { state, files } = disk("старый");
    state.content = "чужой";
    expect(await saveDraft(files, { ...(await request("старый", "новый")), loadedDigest: null })).toEqual({ kind: "conflict" });
    state.content = "старый";
    expect((await saveDraft(files, { ...(await request("старый", "новый")), loadedDigest: null })).kind).toBe("saved");
  });

  test("overwriting skips the check", async () => {
    const { state, files } = disk("чужой");
    expect((await saveDraft(files, await request("старый", "новый", true))).kind).toBe("saved");
    expect(state.writes).toEqual(["новый"]);
  });

  test("a failed re-read before writing still saves", async () => {
    const { state, files } = disk("старый");
    state.readFails = true;
    const outcome = await saveDraft(files, await request("старый", "новый"));
    expect(outcome).toMatchObject({ kind: "saved", text: "новый", modified: null });
    expect(state.writes).toEqual(["новый"]);
  });

  test("the native refusal is shown after \"Не сохранено: \"", async () => {
    const { state, files } = disk("старый");
    state.writeError = "файл слишком большой";
    expect(await saveDraft(files, await request("старый", "x".repeat(10)))).toEqual({ kind: "failed", error: "Не сохранено: файл слишком большой" });
  });
});
