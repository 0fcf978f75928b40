import { beforeEach, describe, expect, test } from "vitest";
import { STORAGE_KEYS } from "../storage/keys";
import { MAX_ENTRIES, NavigationHistory } from "./navigation";
import { normalizeWorkShell, workerBaseOf } from "./record";
import { readSidebarWidth, storeSidebarWidth } from "./sidebar-width";
import { WorkShellStore } from "./store";

beforeEach(() => localStorage.clear());

describe("normalisation of the stored record", () => {
  test.each([
    ["a web page is never restored", { service: "messenger", view: "service", mode: "work" }, "kavorent", "chat"],
    ["the account page neither", { service: "id", view: "service", mode: "work" }, "kavorent", "chat"],
    ["unreadable", "not a record", "kavorent", "chat"],
    ["empty", {}, "kavorent", "chat"],
    ["a service's own view", { service: "notes", view: "notion", mode: "work" }, "notes", "notion"],
    ["the view decides the service", { service: "kavorent", view: "inbox", mode: "cowork" }, "inbox", "inbox"],
    ["a chat view belongs to the chat", { service: "draw", view: "kiv", mode: "work" }, "kavorent", "kiv"],
    ["settings keep the service", { service: "models", view: "settings", mode: "work" }, "models", "settings"],
    ["no view: the start service's view", { service: "draw", mode: "work" }, "draw", "draw"],
    ["no view and not work mode", { service: "draw", mode: "cowork" }, "kavorent", "chat"],
    ["a coming service", { service: "worker", view: "service", mode: "work" }, "kavorent", "chat"],
    ["an unknown view", { service: "notes", view: "nowhere", mode: "work" }, "kavorent", "chat"],
    ["service view of a non-web service", { service: "notes", view: "service", mode: "work" }, "kavorent", "chat"],
  ])("%s", (_name, stored, service, view) => {
    const state = normalizeWorkShell(stored);
    expect([state.service, state.view]).toEqual([service, view]);
    expect(state.mode).toBe(service === "kavorent" ? "cowork" : "work");
  });

  test("the other fields are kept only in their types", () => {
    expect(normalizeWorkShell({ workerBase: "/team", urls: { notes: "https://x/", bad: 3 }, innerCollapsed: true })).toMatchObject({
      workerBase: "/team",
      urls: { notes: "https://x/" },
      innerCollapsed: true,
    });
    expect(normalizeWorkShell({ workerBase: 5, urls: [], innerCollapsed: "yes" })).toMatchObject({
      workerBase: null,
      urls: {},
      innerCollapsed: false,
    });
  });
});

describe("store operations", () => {
  test("setView moves the service to the view's owner and ignores what no service shows", () => {
    const store = new WorkShellStore(null);
    store.setView("inbox");
    expect([store.get().service, store.get().view]).toEqual(["inbox", "inbox"]);
    store.setService("notes");
    store.setView("service");
    expect([store.get().service, store.get().view]).toEqual(["notes", "notion"]);
    store.setView("kiv");
    expect([store.get().service, store.get().view, store.get().mode]).toEqual(["kavorent", "kiv", "cowork"]);
  });

  test("setService refuses unknown and coming services; web services show their page", () => {
    const store = new WorkShellStore(null);
    store.setService("worker");
    store.setService("nope");
    expect(store.get().service).toBe("kavorent");
    store.setService("messenger");
    expect([store.get().service, store.get().view, store.get().mode]).toEqual(["messenger", "service", "work"]);
  });

  test.each([
    ["kavorent", "work", "kavorent"],
    ["notes", "work", "notes"],
    ["notes", "cowork", "kavorent"],
  ])("from %s, setMode(%s) selects %s", (from, mode, expected) => {
    const store = new WorkShellStore(null);
    store.setService(from);
    store.setMode(mode);
    expect(store.get().service).toBe(expected);
  });

  test("every change is written back whole and reaches subscribers", () => {
    const store = new WorkShellStore(null);
    const seen: string[] = [];
    store.subscribe((s) => seen.push(s.view));
    store.setService("draw");
    store.setInnerCollapsed(true);
    expect(seen).toEqual(["draw", "draw"]);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.workShell)!)).toEqual({
      view: "draw",
      service: "draw",
      mode: "work",
      workerBase: null,
      urls: {},
      innerCollapsed: true,
    });
    expect(new WorkShellStore().get().service).toBe("draw");
  });

  test("rememberUrl keeps the worker's first path on the maker's site", () => {
    const store = new WorkShellStore(null);
    store.rememberUrl("worker", "https://zendrik.com/acme/board?x=1");
    expect(store.get().workerBase).toBe("/acme");
    store.rememberUrl("worker", "https://zendrik.com/docs/intro");
    store.rememberUrl("worker", "https://other.example/team");
    store.rememberUrl("messenger", "https://zendrik.com/team");
    expect(store.get().workerBase).toBe("/acme");
    expect(store.get().urls).toEqual({ worker: "https://other.example/team", messenger: "https://zendrik.com/team" });
  });

  test.each([
    ["https://zendrik.com/", null],
    ["https://zendrik.com/worker/x", null],
    ["https://zendrik.com/select-space", null],
    ["https://zendrik.com/p/1", null],
    ["https://zendrik.com/teamspace/x", "/teamspace"],
    ["http://zendrik.com/teamspace", null],
    ["not a url", null],
  ])("workerBase of %s is %s", (url, base) => {
    expect(workerBaseOf(url, "https://zendrik.com")).toBe(base);
  });
});

describe("navigation history", () => {
  test("51 navigations keep the last 50; equal entries are not appended", () => {
    const history = new NavigationHistory();
    for (let i = 0; i < 51; i++) history.visit("chat", `c${i}`);
    history.visit("chat", "c50");
    expect(history.list().length).toBe(MAX_ENTRIES);
    expect(history.list()[0]).toEqual({ view: "chat", chatId: "c1" });
    expect(history.current()).toEqual({ view: "chat", chatId: "c50" });
  });

  test("going back and then elsewhere drops the forward entries", () => {
    const history = new NavigationHistory();
    history.visit("chat", "a");
    history.visit("inbox", "ignored");
    history.visit("models");
    expect(history.back()).toEqual({ view: "inbox", chatId: null });
    expect(history.back()).toEqual({ view: "chat", chatId: "a" });
    expect(history.back()).toBeNull();
    history.visit("draw");
    expect(history.canForward).toBe(false);
    expect(history.list().map((e) => e.view)).toEqual(["chat", "draw"]);
  });
});

describe("sidebar width", () => {
  test.each([
    ["900", 532],
    ["100", 252],
    ["300.6", 301],
    ["abc", 352],
  ])("stored %s reads as %d", (stored, width) => {
    localStorage.setItem(STORAGE_KEYS.sidebarWidth, stored);
    expect(readSidebarWidth()).toBe(width);
  });

  test("the default width removes the key, others are kept clamped", () => {
    storeSidebarWidth(900);
    expect(localStorage.getItem(STORAGE_KEYS.sidebarWidth)).toBe("532");
    storeSidebarWidth(352.2);
    expect(localStorage.getItem(STORAGE_KEYS.sidebarWidth)).toBeNull();
  });
});
