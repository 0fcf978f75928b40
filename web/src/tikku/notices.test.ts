import { afterEach, describe, expect, it } from "vitest";
import { currentNotices, dismissNoticeById, publishNotice, subscribeNotices, withdrawNotice } from "./notices";

const titles = () => currentNotices().map((n) => n.title);

describe("notices", () => {
  afterEach(() => {
    for (const notice of currentNotices()) dismissNoticeById(notice.id);
  });

  it("a fourth notice pushes out the oldest", () => {
    for (const title of ["a", "b", "c", "d"]) publishNotice({ kind: "save-failed", title, text: "" });
    expect(titles()).toEqual(["d", "c", "b"]);
  });

  it("a notice with a key already shown replaces it in front", () => {
    publishNotice({ kind: "conflict", title: "first", text: "", key: "doc:1" });
    publishNotice({ kind: "save-failed", title: "other", text: "" });
    const again = publishNotice({ kind: "conflict", title: "second", text: "", key: "doc:1" });
    expect(titles()).toEqual(["second", "other"]);
    expect(currentNotices()[0]).toMatchObject({ id: again.id, key: "doc:1" });
  });

  it("withdraw by key and dismiss by id remove only their notice, and tell the listeners", () => {
    const seen: string[][] = [];
    const stop = subscribeNotices((list) => seen.push(list.map((n) => n.title)));
    const kept = publishNotice({ kind: "export-failed", title: "kept", text: "" });
    publishNotice({ kind: "conflict", title: "keyed", text: "", key: "k" });
    const plain = publishNotice({ kind: "save-failed", title: "plain", text: "" });
    withdrawNotice("k");
    withdrawNotice("missing");
    dismissNoticeById(plain.id);
    stop();
    expect(titles()).toEqual(["kept"]);
    expect(kept.key).toBe(kept.id);
    expect(seen.at(-1)).toEqual(["kept"]);
    expect(seen).toHaveLength(5);
  });
});
