import { afterEach, expect, it } from "vitest";
import { STORAGE_KEYS } from "../../frame/storage/keys";
import { HINTED_PROJECTS_KEPT, introShown, markIntroShown, markProjectHinted, projectHinted } from "./once";

afterEach(() => localStorage.clear());

it("the introduction is marked once per installation", () => {
  expect(introShown()).toBe(false);
  markIntroShown();
  expect(introShown()).toBe(true);
});

it("hinted projects keep the newest 200, newest last, a project hinted again moving to the end", () => {
  for (let i = 0; i <= HINTED_PROJECTS_KEPT; i += 1) markProjectHinted(`/p${i}`);
  expect(projectHinted("/p0")).toBe(false);
  expect(projectHinted("/p1")).toBe(true);
  markProjectHinted("/p1");
  const stored = JSON.parse(localStorage.getItem(STORAGE_KEYS.tikkuHintedProjects) ?? "[]") as string[];
  expect(stored).toHaveLength(HINTED_PROJECTS_KEPT);
  expect(stored.at(-1)).toBe("/p1");
  expect(stored[0]).toBe("/p2");
});
