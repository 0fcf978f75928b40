// The file viewer: loads a project file, an attachment or bytes in memory,
// shows a head line (name, kind, size, actions) and the view the file's name
// picks. In a file tab an editable text is edited and saved back.
import { Suspense, lazy, useCallback, useEffect, useMemo, useRef, useState, type ComponentType, type KeyboardEvent, type ReactNode } from "react";
import { WORKBENCH_OPEN } from "../events";
import { Head, type HeadAction } from "./Head";
import { LOAD_TEXTS, LoadError, errorText, loadTarget, nativeProjectFiles, type Loaded, type ProjectFiles } from "./load";
import { ORIGINAL_TEXTS } from "./original";
import { UNSUPPORTED_VIEWER, pictureType } from "./registry";
import { SAVE_TEXTS, digestOf, saveDraft } from "./save";
import { useReconnectOriginal } from "./useReconnectOriginal";
import { ViewerBoundary } from "./ViewerBoundary";
import type { FileViewerProps, FileViewerTarget, ViewerProps, ViewerSpec } from "./types";
import "./file-viewer.css";
import "./texts";

export type { FileViewerProps } from "./types";

export const VIEWER_TEXTS = {
  download: "Скачать оригинал",
  openInBrowser: "Открыть в браузере панели",
  reload: "Перечитать с диска",
  openInEditor: "Открыть в редакторе",
  openInTab: "Открыть во вкладке",
} as const;

type LoadState =
  | { status: "loading" }
  | { status: "failed"; error: string }
  | { status: "loaded"; loaded: Loaded };

const lazyViews = new Map<ViewerSpec, ComponentType<ViewerProps>>();
function lazyView(spec: ViewerSpec): ComponentType<ViewerProps> {
  let view = lazyViews.get(spec);
  if (!view) {
    view = lazy(spec.load);
    lazyViews.set(spec, view);
  }
  return view;
}

function targetKey(target: FileViewerTarget | null): string {
  if (!target) return "";
  switch (target.kind) {
    case "project":
      return JSON.stringify(["project", target.projectPath, target.path]);
    case "attachment":
      return JSON.stringify(["attachment", target.account, target.attachment.storageId ?? "", target.attachment.id]);
    case "memory":
      return JSON.stringify(["memory", target.name]);
  }
}

function download(name: string, bytes: Uint8Array): void {
  const url = URL.createObjectURL(new Blob([bytes.slice()], { type: pictureType(name) }));
  const anchor = document.createElement("a");
  anchor.href = url;
  anchor.download = name;
  document.body.append(anchor);
  anchor.click();
  anchor.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

function openInWorkbench(detail: unknown): void {
  window.dispatchEvent(new CustomEvent(WORKBENCH_OPEN, { detail }));
}

export interface FileViewerInternals {
  // Tests give their own project commands; the page uses the bridge's.
  files?: ProjectFiles | null;
}

export default function FileViewer({ target, mode, account, onDirty, files: given }: FileViewerProps & FileViewerInternals) {
  const files = useMemo(() => (given !== undefined ? given : nativeProjectFiles()), [given]);
  const key = targetKey(target);
  const [generation, setGeneration] = useState(0);
  const [state, setState] = useState<LoadState>({ status: "loading" });
  const [draft, setDraft] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [conflict, setConflict] = useState(false);
  const [retries, setRetries] = useState(0);
  const reload = useCallback(() => setGeneration((g) => g + 1), []);

  // The target object itself changes on every render of some callers; the
  // key says when it is another file.
  const targetRef = useRef(target);
  targetRef.current = target;
  const memoryBytes = target?.kind === "memory" ? target.bytes : null;
  useEffect(() => {
    const current = targetRef.current;
    setSaveError(null);
    setConflict(false);
    setDraft(null);
    if (!current) {
      setState({ status: "loading" });
      return;
    }
    let live = true;
    setState({ status: "loading" });
    loadTarget(files, current)
      .then((loaded) => {
        if (!live) return;
        setState({ status: "loaded", loaded });
        setDraft(loaded.file.text ?? null);
      })
      .catch((error) => {
        if (!live) return;
        setState({ status: "failed", error: error instanceof LoadError ? error.message : LOAD_TEXTS.failed + errorText(error) });
      });
    return () => {
      live = false;
    };
  }, [key, memoryBytes, generation, files]);

  const loaded = state.status === "loaded" ? state.loaded : null;
  const viewer = loaded?.viewer ?? null;
  const file = loaded?.file ?? null;
  const project = target?.kind === "project" ? target : null;
  const editable = Boolean(
    mode === "tab" && project && files && viewer?.editable && file && file.text !== undefined && !file.truncated && !file.stored,
  );
  const dirty = editable && draft !== null && draft !== file?.text;

  const onDirtyRef = useRef(onDirty);
  onDirtyRef.current = onDirty;
  useEffect(() => {
    onDirtyRef.current?.(dirty);
  }, [dirty]);

  const save = useCallback(
    async (force = false) => {
      if (!dirty || savingRef.current || !project || !files || state.status !== "loaded" || draft === null) return;
      savingRef.current = true;
      setSaving(true);
      setSaveError(null);
      try {
        const outcome = await saveDraft(files, {
          folder: project.projectPath,
          path: project.path,
          draft,
          loadedText: state.loaded.file.text ?? "",
          // Made when saving, not when loading: a large file opens without
          // hashing it first.
          loadedDigest: await digestOf(state.loaded.file.text ?? ""),
          force,
        });
        if (outcome.kind === "conflict") setConflict(true);
        else if (outcome.kind === "failed") setSaveError(outcome.error);
        else {
          setConflict(false);
          setState((prev) =>
            prev.status !== "loaded" || prev !== state
              ? prev
              : {
                  status: "loaded",
                  loaded: {
                    ...prev.loaded,
                    file: { ...prev.loaded.file, text: outcome.text, size: outcome.size, modified: outcome.modified },
                  },
                },
          );
        }
      } finally {
        savingRef.current = false;
        setSaving(false);
      }
    },
    [dirty, project, files, state, draft],
  );

  const reconnect = useReconnectOriginal(target, account, reload);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.defaultPrevented || !(event.metaKey || event.ctrlKey) || event.altKey || event.code !== "KeyS") return;
    if (!editable) return;
    event.preventDefault();
    void save();
  };

  if (!target) return <div className="file-viewer" data-empty="" />;

  const name = file?.name ?? (target.kind === "project" ? target.path.split("/").pop() ?? target.path : target.kind === "attachment" ? target.attachment.name : target.name);
  const shownViewer = viewer ?? UNSUPPORTED_VIEWER;
  const actions: HeadAction[] = [];
  if (target.kind === "attachment" && (file?.warning || state.status === "failed" || reconnect.error)) {
    actions.push({ label: reconnect.busy ? ORIGINAL_TEXTS.connecting : ORIGINAL_TEXTS.choose, disabled: reconnect.busy, onClick: reconnect.choose });
  }
  if (file?.bytes) actions.push({ label: VIEWER_TEXTS.download, onClick: () => download(file.name, file.bytes!) });
  if (project && files && /\.html?$/i.test(project.path)) {
    actions.push({
      label: VIEWER_TEXTS.openInBrowser,
      onClick: () => {
        void files.localUrl(`${project.projectPath}/${project.path}`).then(
          (url) => openInWorkbench({ kind: "browser", url }),
          (error) => setSaveError(LOAD_TEXTS.failed + errorText(error)),
        );
      },
    });
  }
  if (project) actions.push({ label: VIEWER_TEXTS.reload, onClick: reload });
  if (project && mode === "preview") {
    actions.push({
      label: viewer?.editable ? VIEWER_TEXTS.openInEditor : VIEWER_TEXTS.openInTab,
      onClick: () => openInWorkbench({ kind: "file", path: project.path, projectPath: project.projectPath }),
    });
  }
  if (editable) {
    actions.push({
      label: saving ? SAVE_TEXTS.saving : dirty ? SAVE_TEXTS.save : SAVE_TEXTS.saved,
      title: SAVE_TEXTS.title,
      disabled: !dirty || saving,
      primary: true,
      onClick: () => void save(),
    });
  }

  const View = lazyView(shownViewer);
  return (
    <div className="file-viewer" data-mode={mode} onKeyDown={onKeyDown}>
      <Head name={name} label={file ? (file.title ?? shownViewer.label) : null} file={file} actions={actions} />
      {reconnect.input}
      {reconnect.error ? <p className="file-viewer__error" role="alert">{reconnect.error}</p> : null}
      {file?.warning ? <p className="file-viewer__warning">{file.warning}</p> : null}
      {conflict ? (
        <div className="file-viewer__conflict" role="alert">
          <span>{SAVE_TEXTS.conflict}</span>
          <button type="button" onClick={() => void save(true)} disabled={saving}>
            {SAVE_TEXTS.overwrite}
          </button>
          <button type="button" onClick={reload} disabled={saving}>
            {SAVE_TEXTS.takeDisk}
          </button>
        </div>
      ) : null}
      {saveError ? <p className="file-viewer__error" role="alert">{withPrefix(saveError)}</p> : null}
      <div className="file-viewer__body">
        {state.status === "loading" ? <p className="file-viewer__status">{LOAD_TEXTS.loading}</p> : null}
        {state.status === "failed" ? <p className="file-viewer__status file-viewer__error">{withPrefix(state.error)}</p> : null}
        {file ? (
          <ViewerBoundary
            key={`${key}:${generation}:${retries}`}
            label={shownViewer.label}
            onRetry={() => {
              lazyViews.delete(shownViewer);
              setRetries((r) => r + 1);
            }}
          >
            <Suspense fallback={<p className="file-viewer__status">{LOAD_TEXTS.loading}</p>}>
              <View
                file={file}
                account={account}
                mode={mode}
                editable={editable}
                draft={editable ? (draft ?? undefined) : undefined}
                onDraft={editable ? setDraft : undefined}
                onSave={editable ? () => void save() : undefined}
              />
            </Suspense>
          </ViewerBoundary>
        ) : null}
      </div>
    </div>
  );
}

// A failure's fixed lead-in is kept as its own text node, apart from the
// error that follows, so the page's English translation can find it.
function withPrefix(text: string): ReactNode {
  const prefix = [LOAD_TEXTS.failed, SAVE_TEXTS.failed].find((lead) => text.startsWith(lead));
  return prefix ? (
    <>
      {prefix}
      {text.slice(prefix.length)}
    </>
  ) : (
    text
  );
}
