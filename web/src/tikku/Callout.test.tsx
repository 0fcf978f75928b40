// The notices area in the page: each notice a callout with "Закрыть", the
// figure drawn inside for a conflict or a failed save or export, and never
// when the mascot is switched off.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { updateSettings } from "../settings/store";
import { NoticesArea } from "./NoticesArea";
import { currentNotices, dismissNoticeById, publishNotice } from "./notices";

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  for (const notice of currentNotices()) dismissNoticeById(notice.id);
  document.body.replaceChildren();
  localStorage.clear();
});

async function shown(kinds: string[], mode: "working" | "off") {
  updateSettings("tikku.mode", mode);
  for (const kind of kinds) publishNotice({ kind, title: kind, text: "" });
  const host = document.body.appendChild(document.createElement("div"));
  await act(async () => createRoot(host).render(<NoticesArea />));
  return host;
}

const figured = (host: Element) =>
  [...host.querySelectorAll(".tikku-callout")].filter((c) => c.querySelector('[data-tikku-figure="callout"]')).map((c) => c.getAttribute("data-kind"));

describe("callouts", () => {
  it("draw the figure for a conflict and failed saves and exports only", async () => {
    const host = await shown(["conflict", "sync-note", "export-failed"], "working");
    await vi.waitFor(() => expect(figured(host).sort()).toEqual(["conflict", "export-failed"]));
    expect(host.querySelectorAll(".tikku-callout")).toHaveLength(3);
  });

  it("draw no figure with the mascot switched off", async () => {
    const host = await shown(["save-failed", "conflict"], "off");
    expect(host.querySelectorAll(".tikku-callout")).toHaveLength(2);
    expect(figured(host)).toEqual([]);
  });

  it("close with \"Закрыть\"", async () => {
    const host = await shown(["save-failed"], "working");
    const close = host.querySelector<HTMLButtonElement>('button[aria-label="Закрыть"]')!;
    await act(async () => close.click());
    expect(currentNotices()).toHaveLength(0);
    expect(host.querySelector(".tikku-callout")).toBeNull();
  });
});
