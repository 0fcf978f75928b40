// Local pages served by the loopback site server get a new port and token
// every run; the interface remembers which folder each token served, so a
// saved address can be mapped back to its folder.
import { readJson, writeJson } from "../storage/local";
import { STORAGE_KEYS } from "../storage/keys";

export interface LocalSite {
  token: string;
  root: string;
}

const MAX_SITES = 60;
const SITE_URL = /^https?:\/\/[^/]+\/([0-9a-f]{32})\/([^?#]*)/i;

function stripRoot(path: string, relative: string): string {
  let root = path.startsWith("file://") ? path.slice("file://".length) : path;
  root = root.replace(/\/+$/, "");
  if (relative !== "" && root.endsWith(relative)) root = root.slice(0, root.length - relative.length).replace(/\/+$/, "");
  return root;
}

export function rememberLocalSite(path: string, url: unknown): void {
  if (typeof url !== "string") return;
  const match = SITE_URL.exec(url);
  if (!match) return;
  const token = match[1];
  let relative = match[2];
  try {
    relative = decodeURIComponent(relative);
  } catch {
    // Keep the raw text.
  }
  const root = stripRoot(path, relative);
  const stored = readJson<unknown>(STORAGE_KEYS.localSites, []);
  const earlier = Array.isArray(stored) ? (stored as LocalSite[]) : [];
  const kept = earlier.filter((site) => site && site.token !== token && site.root !== root);
  writeJson(STORAGE_KEYS.localSites, [{ token, root }, ...kept].slice(0, MAX_SITES));
}
