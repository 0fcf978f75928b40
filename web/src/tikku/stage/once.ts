// The once-only moments: the introduction once per installation, the
// empty-project hint once per project (at most 200 projects, newest last).
import { STORAGE_KEYS } from "../../frame/storage/keys";
import { readJson, writeJson } from "../../frame/storage/local";

export const HINTED_PROJECTS_KEPT = 200;

export const introShown = () => readJson<unknown>(STORAGE_KEYS.tikkuIntro, false) === true;
export const markIntroShown = () => writeJson(STORAGE_KEYS.tikkuIntro, true);

function hintedProjects(): string[] {
  const stored = readJson<unknown>(STORAGE_KEYS.tikkuHintedProjects, []);
  return Array.isArray(stored) ? stored.filter((p): p is string => typeof p === "string") : [];
}

export const projectHinted = (path: string | undefined) => path !== undefined && hintedProjects().includes(path);

export function markProjectHinted(path: string): void {
  writeJson(STORAGE_KEYS.tikkuHintedProjects, [...hintedProjects().filter((p) => p !== path), path].slice(-HINTED_PROJECTS_KEPT));
}
