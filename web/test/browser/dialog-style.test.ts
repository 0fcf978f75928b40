// The chat's modal dialogs share one look from one stylesheet: the tool
// approval and the undo of file changes, each opened by its own chunk in
// the built page, get the same backdrop over the whole window and the same
// box in the app's panel colours (readable in the dark theme).
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { BrowserHarness, distDir, type FakePage } from "./harness";
import { storeHandlers, WAIT_MS } from "./kernel-page";
import { USER } from "./signed-in";

const harness = new BrowserHarness();
let p: FakePage;
const chunk = (source: string) => `${harness.origin}/${JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"))[source].file}`;

beforeAll(async () => {
  await harness.start();
  p = await harness.open("", { state: { step: "workspace", user: USER }, handlers: storeHandlers });
  await p.page.locator(".workspace").waitFor();
});
afterAll(() => harness.stop());

interface Look {
  backdrop: { position: string; rect: number[]; background: string };
  box: { background: string; color: string; radius: string; shadow: string; border: string };
}

// The computed look of the dialog `box` and its backdrop.
const lookOf = (selector: string) =>
  p.page.evaluate((boxSelector): Look => {
    const box = document.querySelector(boxSelector) as HTMLElement;
    const backdrop = box.parentElement as HTMLElement;
    const b = getComputedStyle(backdrop);
    const s = getComputedStyle(box);
    const rect = backdrop.getBoundingClientRect();
    return {
      backdrop: { position: b.position, rect: [rect.left, rect.top, rect.width, rect.height], background: b.backgroundColor },
      box: { background: s.backgroundColor, color: s.color, radius: s.borderRadius, shadow: s.boxShadow, border: s.borderTopColor },
    };
  }, selector);

// The app's panel, text and line colours as computed colours.
const appColours = () =>
  p.page.evaluate(() => {
    const probe = document.createElement("div");
    probe.style.cssText = "background: var(--panel); color: var(--text); border: 1px solid var(--line)";
    document.body.append(probe);
    const s = getComputedStyle(probe);
    const colours = { panel: s.backgroundColor, text: s.color, line: s.borderTopColor };
    probe.remove();
    return colours;
  });

test("the approval dialog and the undo dialog share one backdrop and one box in the app's colours", async () => {
  await p.page.evaluate(
    `Promise.all([import(${JSON.stringify(chunk("src/chat/activity/index.ts"))}), import(${JSON.stringify(chunk("src/chat/tools/approvals/dialogs.tsx"))})])
      .then(([activity, approvals]) => { window.__activity = activity; window.__approvals = approvals; })`,
  );
  await p.page.evaluate((account) => {
    const w = window as unknown as Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
    const ask = { account, kind: "tool", chatId: "chat-1-aaaaaa", folder: "/home/ada/site", serverId: "files", toolName: "mcp_files_remove", mcpName: "remove", description: "Удаляет файл", arguments: { path: "a.txt" } };
    void w.__approvals.requestApproval(ask, new AbortController().signal);
    const host = document.createElement("div");
    document.body.append(host);
    const checkpoint = { version: 1, id: "cp-1", state: "open", files: [{ path: "a.txt", projectPath: "/p/a.txt", isNew: true, added: 1, removed: 0, undoable: true }] };
    w.__activity.mountActivity(host, w.__activity.UndoDialog, { checkpoint, busy: false, error: null, onConfirm() {}, onBack() {} });
  }, USER.id);
  await p.page.locator(".approval-dialog").waitFor({ timeout: WAIT_MS });
  await p.page.locator(".undo-dialog").waitFor({ timeout: WAIT_MS });

  const approval = await lookOf(".approval-dialog");
  const undo = await lookOf(".undo-dialog");
  const viewport = p.page.viewportSize()!;
  for (const look of [approval, undo]) {
    expect(look.backdrop.position).toBe("fixed");
    expect(look.backdrop.rect).toEqual([0, 0, viewport.width, viewport.height]);
  }
  expect(undo.backdrop).toEqual(approval.backdrop);
  expect(undo.box).toEqual(approval.box);
  const colours = await appColours();
  expect(approval.box).toMatchObject({ background: colours.panel, color: colours.text, border: colours.line });
  expect(approval.box.background).not.toBe(approval.box.color);
  p.assertClean();
});
