// @vitest-environment node
import { describe, expect, test } from "vitest";
import type { ToolReceipt } from "../types";
import { fitReceipt, jsonBytes, PREVIEW_CHARS, RECEIPT_LIMIT_BYTES, RESULT_LIMIT_TEXT, storeMedia, utf8Bytes, type ResultStore } from "./receipts";

function fakeKernel(fail?: string) {
  const sent: Record<string, unknown>[] = [];
  const store: ResultStore = {
    invoke: async (payload) => {
      sent.push(payload);
      if (fail) throw `Kernel: ${fail}`;
      const part = payload.part as { kind: string; index: number };
      return { reference: { workId: payload.workId, kind: part.kind, index: part.index } };
    },
    scope: { accountId: "acc", workspaceId: "desktop" },
    workId: "work-1",
    executorId: "exec-1",
    operationId: "op-7",
  };
  return { store, sent };
}

// A succeeded receipt whose JSON is exactly `bytes` long, its text made of `unit`.
function receiptOf(bytes: number, unit = "a"): ToolReceipt {
  const overhead = jsonBytes({ status: "succeeded", data: "" });
  const each = utf8Bytes(unit);
  const receipt: ToolReceipt = { status: "succeeded", data: unit.repeat(Math.floor((bytes - overhead) / each)) };
  receipt.data += "a".repeat(bytes - jsonBytes(receipt));
  expect(jsonBytes(receipt)).toBe(bytes);
  return receipt;
}

const LIMIT = { status: "outcome_unknown", error: { code: "tool_result_limit", message: RESULT_LIMIT_TEXT } };

describe("receipts larger than 512 KiB of JSON (UTF-8 bytes)", () => {
  test.each([
    ["one byte under the limit", RECEIPT_LIMIT_BYTES - 1, false],
    ["exactly at the limit", RECEIPT_LIMIT_BYTES, false],
    ["one byte over the limit", RECEIPT_LIMIT_BYTES + 1, true],
  ])("%s: stored %s", async (_, bytes, stored) => {
    const kernel = fakeKernel();
    const receipt = receiptOf(bytes);
    const sent = await fitReceipt(receipt, kernel.store);
    expect(kernel.sent.length).toBe(stored ? 1 : 0);
    if (!stored) expect(sent).toBe(receipt);
    else expect(jsonBytes(sent)).toBeLessThan(RECEIPT_LIMIT_BYTES);
  });

  test("a 600 KiB result is stored whole and the receipt carries the preview and the read hint", async () => {
    const kernel = fakeKernel();
    const receipt = receiptOf(600 * 1024, "ё");
    const text = receipt.data!;
    const sent = await fitReceipt({ ...receipt, change: { path: "a.md", kind: "modify" } }, kernel.store);
    expect(kernel.sent).toEqual([
      { command: "StoreToolResultPart", scope: { accountId: "acc", workspaceId: "desktop" }, workId: "work-1", executorId: "exec-1", part: { kind: "text", index: 0, text } },
    ]);
    expect(sent.status).toBe("succeeded");
    expect(sent.change).toEqual({ path: "a.md", kind: "modify" });
    expect(sent.data).toBe(
      `${text.slice(0, PREVIEW_CHARS)}\n[Предпросмотр, не полный результат: ${text.length} chars; zendrik_read_result: operationId="op-7", offset=16384; no replay.]`,
    );
    expect(sent.dataReference).toEqual({ version: 1, operationId: "op-7", characters: text.length });
  });

  test("the preview never ends inside a surrogate pair", async () => {
    const kernel = fakeKernel();
    const text = "a".repeat(PREVIEW_CHARS - 1) + "😀".repeat(300_000);
    const sent = await fitReceipt({ status: "succeeded", data: text }, kernel.store);
    expect(sent.data!.startsWith(`${"a".repeat(PREVIEW_CHARS - 1)}\n[`)).toBe(true);
    expect(sent.data).toContain(`${text.length} chars;`);
    expect(sent.data).toContain("offset=16383;");
  });

  test.each<[string, () => ToolReceipt]>([
    ["a 3 MiB text", () => receiptOf(3 * 1024 * 1024)],
    // 1.1 million characters (under the part limit counted in characters) but 3.3 MB of UTF-8.
    ["a text within 2 Mi characters but over 2 MiB of UTF-8", () => ({ status: "succeeded", data: "ж".repeat(1_100_000) })],
    ["a text whose escaped JSON would exceed the kernel's request limit", () => ({ status: "succeeded", data: "\u0001".repeat(1_000_000) })],
    ["a receipt that stays too large around its preview", () => ({ ...receiptOf(600 * 1024), change: { path: "big", kind: "modify", before: "b".repeat(600 * 1024) } })],
    ["a large receipt without text", () => ({ status: "succeeded", data: "", mediaReferences: ["r".repeat(600 * 1024)] })],
  ])("%s → tool_result_limit, nothing stored", async (_, make) => {
    const kernel = fakeKernel();
    expect(await fitReceipt(make(), kernel.store)).toEqual(LIMIT);
    expect(kernel.sent).toEqual([]);
  });

  test("without an engine work item the receipt is left whole for its reader to cut", async () => {
    const receipt = receiptOf(3 * 1024 * 1024);
    expect(await fitReceipt(receipt, null)).toBe(receipt);
  });

  test("a kernel that refuses the part fails the call with its code", async () => {
    const kernel = fakeKernel("result_quota_exceeded");
    await expect(fitReceipt(receiptOf(600 * 1024), kernel.store)).rejects.toMatchObject({ code: "result_quota_exceeded" });
  });
});

describe("media results", () => {
  test("are stored as numbered media parts and referenced in order", async () => {
    const kernel = fakeKernel();
    const refs = await storeMedia(kernel.store, [
      { mimeType: "image/png", data: "iVBORw0KGgo=" },
      { mimeType: "image/jpeg", data: "/9j/4AAQ" },
    ]);
    expect(kernel.sent.map((p) => p.part)).toEqual([
      { kind: "media", index: 0, mimeType: "image/png", data: "iVBORw0KGgo=" },
      { kind: "media", index: 1, mimeType: "image/jpeg", data: "/9j/4AAQ" },
    ]);
    expect(refs).toEqual([
      { workId: "work-1", kind: "media", index: 0 },
      { workId: "work-1", kind: "media", index: 1 },
    ]);
  });

  test.each([
    ["nine items", Array.from({ length: 9 }, () => ({ mimeType: "image/png", data: "AA==" }))],
    ["an item over 2 MiB of base64", [{ mimeType: "image/png", data: "A".repeat(2_796_205) }]],
    ["a type name over 128 bytes", [{ mimeType: "x".repeat(129), data: "AA==" }]],
  ])("%s do not fit and nothing is stored", async (_, media) => {
    const kernel = fakeKernel();
    expect(await storeMedia(kernel.store, media)).toBeNull();
    expect(kernel.sent).toEqual([]);
  });
});
