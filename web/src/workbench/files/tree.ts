// The project files tree without the screen: which entries are shown, which
// icon a file carries, and the flat list of rows an expanded tree makes.
// Folders are listed lazily, one `project_list_dir` per folder.

export interface TreeEntry {
  name: string;
  // Relative to the project folder.
  path: string;
  dir: boolean;
}

export type Listing =
  | { state: "loading" }
  | { state: "error"; error: string }
  | { state: "ready"; entries: readonly TreeEntry[] };

// Desktop clutter that never shows in the tree.
export const HIDDEN_NAMES: ReadonlySet<string> = new Set([".DS_Store", "Thumbs.db", "desktop.ini", ".localized"]);

const CODE_EXTENSIONS: ReadonlySet<string> = new Set([
  "js", "jsx", "ts", "tsx", "mjs", "cjs", "json", "rs", "py", "go", "rb", "java", "kt", "swift", "c", "h", "cc", "cpp",
  "hpp", "cs", "css", "scss", "html", "vue", "svelte", "sh", "zsh", "toml", "yaml", "yml", "sql", "php",
]);

// The last component of a path (either slash), trailing slashes ignored.
export function lastComponent(path: string): string {
  const parts = path.split(/[\\/]+/).filter((part) => part !== "");
  return parts.at(-1) ?? "";
}

// The lower-case text after the last "." of the name's last component;
// none for a name without a dot or whose only dot is its first character.
export function fileExtension(name: string): string {
  const base = lastComponent(name);
  const dot = base.lastIndexOf(".");
  return dot <= 0 ? "" : base.slice(dot + 1).toLowerCase();
}

export function fileIcon(name: string): "code" | "document" {
  return CODE_EXTENSIONS.has(fileExtension(name)) ? "code" : "document";
}

// The shown entries of a native listing: well-formed ones whose name is not
// hidden, in the listing's order. A path the answer leaves out is the
// folder's path joined with the name.
export function shownEntries(answer: unknown, folder: string): TreeEntry[] {
  if (!Array.isArray(answer)) return [];
  const shown: TreeEntry[] = [];
  for (const item of answer) {
    if (!item || typeof item !== "object") continue;
    const { name, path, dir } = item as { name?: unknown; path?: unknown; dir?: unknown };
    if (typeof name !== "string" || name === "" || HIDDEN_NAMES.has(name)) continue;
    const joined = folder === "" ? name : `${folder}/${name}`;
    shown.push({ name, path: typeof path === "string" && path !== "" ? path : joined, dir: dir === true });
  }
  return shown;
}

export type TreeRow =
  // `position` counts from 1 among the `siblings` entries of its folder:
  // a list that draws only some rows still tells how many there are.
  | { kind: "entry"; entry: TreeEntry; depth: number; expanded: boolean; position: number; siblings: number }
  | { kind: "status"; folder: string; depth: number; status: "loading" | "error" | "empty"; error?: string };

// The rows of the tree below `folder` (the root is ""): each entry, and
// under every expanded folder its entries, or one status row while it
// loads, when it failed or when it is empty.
export function treeRows(listings: ReadonlyMap<string, Listing>, expanded: ReadonlySet<string>, folder = "", depth = 0): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (at: string, level: number) => {
    const listing = listings.get(at);
    if (!listing || listing.state === "loading") {
      rows.push({ kind: "status", folder: at, depth: level, status: "loading" });
      return;
    }
    if (listing.state === "error") {
      rows.push({ kind: "status", folder: at, depth: level, status: "error", error: listing.error });
      return;
    }
    if (listing.entries.length === 0) {
      rows.push({ kind: "status", folder: at, depth: level, status: "empty" });
      return;
    }
    const siblings = listing.entries.length;
    for (const [n, entry] of listing.entries.entries()) {
      const open = entry.dir && expanded.has(entry.path);
      rows.push({ kind: "entry", entry, depth: level, expanded: open, position: n + 1, siblings });
      if (open) walk(entry.path, level + 1);
    }
  };
  walk(folder, depth);
  return rows;
}
