// The project files tab: the working folder's tree, listed folder by folder
// as it is expanded, and the selected file's preview beside it. A double
// click opens the file in its own tab.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { commandBound, invokeCommand } from "../../frame/invoke";
import { currentLanguage, subscribeLanguage } from "../../frame/i18n/language";
import { textFor } from "../../frame/i18n/translate";
import { errorText } from "../../models/kernel-request";
import type { TabPaneProps } from "../types";
import { lastComponent, shownEntries, treeRows, type Listing } from "./tree";
import { TreeRows } from "./TreeRows";
import { FILES_TEXTS } from "./texts";
import "./files.css";

const FileViewer = lazy(() => import("../viewers/FileViewer"));

const LIST_COMMAND = "project_list_dir";

// The folder a tab shows: its own, else the chat's working folder.
export function tabFolder(params: Record<string, unknown> | undefined, fallback: string | null): string | null {
  const own = params?.projectPath;
  if (typeof own === "string" && own !== "") return own;
  return fallback && fallback !== "" ? fallback : null;
}

export default function FilesPane({ tab, context }: TabPaneProps) {
  const folder = tabFolder(tab.params, context.projectPath);
  if (!commandBound(LIST_COMMAND)) return <p className="files-pane__note">{FILES_TEXTS.noDesktop}</p>;
  if (!folder) return <p className="files-pane__note">{FILES_TEXTS.noFolder}</p>;
  return <FilesTree key={folder} folder={folder} account={context.account} open={(path) => context.openMaterial(null, "file", { path, projectPath: folder })} />;
}

interface FilesTreeProps {
  folder: string;
  account: string;
  open(path: string): void;
}

function FilesTree({ folder, account, open }: FilesTreeProps) {
  const [listings, setListings] = useState<ReadonlyMap<string, Listing>>(() => new Map());
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set([""]));
  const [selected, setSelected] = useState<string | null>(null);
  // Answers of an earlier generation (before a refresh) are dropped.
  const generation = useRef(0);
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);

  const list = useCallback(
    (relative: string) => {
      const asked = generation.current;
      const settle = (listing: Listing) => {
        if (!mounted.current || asked !== generation.current) return;
        setListings((current) => new Map(current).set(relative, listing));
      };
      settle({ state: "loading" });
      invokeCommand(LIST_COMMAND, { path: folder, relative }).then(
        (answer) => settle({ state: "ready", entries: shownEntries(answer, relative) }),
        (error: unknown) => settle({ state: "error", error: errorText(error) }),
      );
    },
    [folder],
  );

  useEffect(() => list(""), [list]);

  const refresh = () => {
    generation.current += 1;
    setListings(new Map());
    for (const relative of expanded) list(relative);
  };

  const toggle = (relative: string) => {
    const next = new Set(expanded);
    if (next.delete(relative)) {
      setExpanded(next);
      return;
    }
    next.add(relative);
    setExpanded(next);
    const known = listings.get(relative);
    if (!known || known.state === "error") list(relative);
  };

  const rows = useMemo(() => treeRows(listings, expanded), [listings, expanded]);
  // Row titles are set in the shown language: rows are not translated,
  // their names are the user's.
  const language = useSyncExternalStore(subscribeLanguage, currentLanguage);
  const hint = textFor(language, FILES_TEXTS.openHint);
  const target = useMemo(() => (selected === null ? null : { kind: "project" as const, projectPath: folder, path: selected }), [folder, selected]);

  return (
    <div className="files-pane">
      <div className="files-pane__tree">
        <header className="files-pane__head">
          <span className="files-pane__root" title={folder} data-no-translate="">
            {lastComponent(folder) || folder}
          </span>
          <button type="button" className="files-pane__refresh" onClick={refresh}>
            {FILES_TEXTS.refresh}
          </button>
        </header>
        <TreeRows rows={rows} label={lastComponent(folder) || folder} selected={selected} hint={hint} toggle={toggle} select={setSelected} open={open} />
      </div>
      <div className="files-pane__preview">
        {target ? (
          <Suspense fallback={null}>
            <FileViewer target={target} mode="preview" account={account} />
          </Suspense>
        ) : (
          <p className="files-pane__note">{FILES_TEXTS.pick}</p>
        )}
      </div>
    </div>
  );
}
