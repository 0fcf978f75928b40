// Which panes draw again when the workbench changes: a tab opened,
// retitled, marked unsaved or selected draws the panes it concerns, not
// every open pane (a files tree, a terminal) beside it.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { forgetLayouts } from "../layout/storage";
import type { TabPaneProps, WorkbenchTab } from "../types";
import { WorkbenchController } from "./controller";
import { Workbench } from "./Workbench";

const draws = new Map<string, number>();

// Every kind's pane counts its draws by tab id.
vi.mock("../panes", () => {
  function CountingPane({ tab }: TabPaneProps) {
    draws.set(tab.id, (draws.get(tab.id) ?? 0) + 1);
    return <p data-pane={tab.id}>{tab.id}</p>;
  }
  const loader = () => Promise.resolve({ default: CountingPane });
  return { PANE_LOADERS: new Proxy({}, { get: () => loader }) };
});

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}

let cleanup: (() => void) | null = null;
beforeEach(() => {
  localStorage.clear();
  forgetLayouts();
  draws.clear();
});
afterEach(() => cleanup?.());

const FILES: WorkbenchTab = { id: "files-1", kind: "files", params: { projectPath: "/w" } };
const TERMINAL: WorkbenchTab = { id: "terminal-1", kind: "terminal", params: { projectPath: "/w" } };

async function shown(areaWidth = 1600) {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  const controller = new WorkbenchController("u-1", "c-1", () => ({ workingFolder: "/w" }));
  controller.update({ sideTabs: [FILES], sideOpen: true, sideActive: FILES.id, bottomTabs: [TERMINAL], bottomOpen: true });
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  const area = () => ({ width: 1600, height: 900 });
  await act(async () =>
    root.render(<Workbench controller={controller} shown chatTitle="Чат" projects={[]} workingFolder="/w" narrow={false} areaWidth={areaWidth} isMac={false} area={area} />),
  );
  cleanup = () => {
    act(() => root.unmount());
    host.remove();
    controller.dispose();
  };
  // Settles a change and tells how many times each pane drew for it.
  const drawnBy = async (change: () => void) => {
    draws.clear();
    await act(async () => change());
    return Object.fromEntries(draws);
  };
  return { controller, host, drawnBy };
}

describe("workbench draws", () => {
  test("both panels' panes are drawn once mounted", async () => {
    const { host } = await shown();
    expect([...host.querySelectorAll("[data-pane]")].map((p) => p.textContent)).toEqual([FILES.id, TERMINAL.id]);
  });

  test.each<[string, (controller: WorkbenchController) => void, Record<string, number>]>([
    ["a retitled tab draws no pane", (c) => c.setTitle(FILES.id, "Файлы проекта"), {}],
    ["an unsaved mark draws no pane", (c) => c.reportDirty(TERMINAL.id, true), {}],
    ["a file opened draws its own pane and the one it hides", (c) => c.openFile("src/a.ts"), { [FILES.id]: 1, "file:new": 1 }],
    ["a bottom panel resized draws no pane", (c) => c.update({ bottomHeight: 300 }), {}],
  ])("%s", async (_name, change, expected) => {
    const { controller, drawnBy } = await shown();
    const before = new Set(controller.layout().sideTabs.map((tab) => tab.id));
    const drawn = await drawnBy(() => change(controller));
    const added = controller.layout().sideTabs.find((tab) => !before.has(tab.id));
    expect(drawn).toEqual(Object.fromEntries(Object.entries(expected).map(([id, n]) => [id === "file:new" ? added!.id : id, n])));
  });

  test("switching the side panel's tab draws the pane it hides and the one it shows", async () => {
    const { controller, host, drawnBy } = await shown();
    let opened = "";
    await act(async () => void (opened = controller.openFile("src/a.ts")));
    const pane = (id: string) => host.querySelector<HTMLElement>(`.workbench-pane[data-tab-id="${id}"]`)!;
    expect([pane(FILES.id).hidden, pane(opened).hidden]).toEqual([true, false]);
    expect(await drawnBy(() => controller.select("side", FILES.id))).toEqual({ [FILES.id]: 1, [opened]: 1 });
    expect([pane(FILES.id).hidden, pane(opened).hidden]).toEqual([false, true]);
  });

  test("a tab whose params change draws again with them", async () => {
    const { controller, drawnBy } = await shown();
    expect(await drawnBy(() => controller.updateParams(TERMINAL.id, { projectPath: "/other" }))).toEqual({ [TERMINAL.id]: 1 });
  });
});

describe("the side panel's place", () => {
  test.each([
    ["beside at its stored width", 1600, "beside", "560px", true],
    ["beside, narrowed so the messages keep 420 px", 928, "beside", "508px", true],
    ["a drawer over the chat at the smallest window", 628, "drawer", "560px", false],
  ])("%s", async (_name, areaWidth, place, width, handle) => {
    const { host } = await shown(areaWidth);
    const side = host.querySelector<HTMLElement>(".workbench-side")!;
    expect([side.dataset.place, side.style.width]).toEqual([place, width]);
    expect(side.querySelector('[role="separator"]') !== null).toBe(handle);
    expect(side.querySelector('button[aria-label="Скрыть панель материалов"]') !== null).toBe(!handle);
  });

  test("the drawer's own button closes the side panel and keeps its tabs", async () => {
    const { controller, host } = await shown(628);
    await act(async () => host.querySelector<HTMLButtonElement>('button[aria-label="Скрыть панель материалов"]')!.click());
    expect(controller.layout().sideOpen).toBe(false);
    expect(controller.layout().sideTabs.map((tab) => tab.id)).toEqual([FILES.id]);
    expect(host.querySelector<HTMLElement>(".workbench-side")!.hidden).toBe(true);
  });
});
