// One file's diff: numbered lines, hunk headers with their actions, and
// comments on picked lines handed to the chat's composer. Picks and sent
// comments live as long as the file and its diff text do (the parent keys
// this view by both).
import { Fragment, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import type { Attachment } from "../../chat/messages";
import { commentAttachment, pickLabel } from "./comment";
import { hiddenMeta, shownLines, type DiffLine, type DiffModel } from "./diff-model";
import { CHANGES_TEXTS as T } from "./texts";

export type HunkAction = "stage" | "unstage" | "revert";

export interface DiffViewProps {
  path: string;
  model: DiffModel;
  truncated: boolean;
  // Whether hunk headers offer actions at all.
  hunkActions: boolean;
  staged: readonly boolean[];
  disabled: boolean;
  armed: string | null;
  onHunk(hunk: number, action: HunkAction): void;
  onRevertClick(key: string, run: () => void): void;
  onComment(attachment: Attachment): void;
}

interface Pick {
  anchor: number;
  from: number;
  to: number;
}

interface SentComment {
  from: number;
  to: number;
  text: string;
}

const COMMENTABLE = new Set(["add", "del", "ctx"]);
const TOAST_MS = 3000;
// Git's note under a line that has no line feed at the end of the file.
const NO_NEWLINE_NOTE = "\\ No newline at end of file";

// A note line in words; a note git words otherwise keeps its own text.
function noteWords(text: string): string {
  return text === NO_NEWLINE_NOTE ? T.noNewline : text.replace(/^\\\s*/, "");
}

// The diff's own +/− column stands apart from the line's text, so the
// comment button is never mistaken for an added-line marker.
function DiffText({ line }: { line: DiffLine }) {
  const marked = COMMENTABLE.has(line.kind) && line.text !== "";
  return (
    <>
      <span className="changes-diff__sign">{marked ? line.text.slice(0, 1) : ""}</span>
      {marked ? line.text.slice(1) : line.text}
    </>
  );
}

// A speech balloon: the comment button's own picture.
function CommentIcon() {
  return (
    <svg className="changes-diff__comment-icon" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" focusable="false">
      <path d="M2.5 3h11a1 1 0 0 1 1 1v6.5a1 1 0 0 1-1 1H7l-3 2.5v-2.5H2.5a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z" fill="none" stroke="currentColor" strokeWidth="1.3" strokeLinejoin="round" />
    </svg>
  );
}

export default function DiffView(props: DiffViewProps) {
  const { model } = props;
  const [pick, setPick] = useState<Pick | null>(null);
  const [draft, setDraft] = useState("");
  const [sent, setSent] = useState<SentComment[]>([]);
  const [toast, setToast] = useState(false);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (toastTimer.current !== null && clearTimeout(toastTimer.current)), []);

  const shown = useMemo(() => shownLines(model, props.truncated), [model, props.truncated]);
  const commented = useMemo(() => {
    const set = new Set<number>();
    for (const c of sent) for (let i = c.from; i <= c.to; i += 1) set.add(i);
    return set;
  }, [sent]);

  const choose = (index: number, shift: boolean) => {
    const hunk = model.lines[index].hunk;
    if (shift && pick && model.lines[pick.anchor].hunk === hunk) {
      setPick({ anchor: pick.anchor, from: Math.min(pick.anchor, index), to: Math.max(pick.anchor, index) });
      return;
    }
    if (shift && pick) setDraft("");
    setPick({ anchor: index, from: index, to: index });
  };

  const onLineClick = (event: MouseEvent, index: number) => {
    if (event.shiftKey && pick) {
      event.preventDefault();
      choose(index, true);
    }
  };

  const cancel = () => {
    setPick(null);
    setDraft("");
  };

  const send = () => {
    if (!pick || draft.trim() === "") return;
    props.onComment(commentAttachment({ path: props.path, model, from: pick.from, to: pick.to, comment: draft }));
    setSent((current) => [...current, { from: pick.from, to: pick.to, text: draft.trim() }]);
    cancel();
    setToast(true);
    if (toastTimer.current !== null) clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => setToast(false), TOAST_MS);
  };

  const onEditorKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      send();
    } else if (event.key === "Escape") {
      event.preventDefault();
      cancel();
    }
  };

  const picked = pick ? pickLabel(model.lines.slice(pick.from, pick.to + 1)) : null;

  return (
    <div className="changes-diff">
      {toast ? (
        <div className="changes-diff__toast" role="status">
          {T.commentSent}
        </div>
      ) : null}
      {shown.lines.map((line, index) => {
        if (hiddenMeta(line)) return null;
        const hunk = line.hunk === null ? null : model.hunks[line.hunk];
        const inPick = pick !== null && index >= pick.from && index <= pick.to;
        const own = sent.filter((c) => c.to === index);
        return (
          <Fragment key={index}>
            {line.kind === "hunk" && hunk ? (
              <div className="changes-diff__hunk" data-hunk={hunk.index} data-synthetic={hunk.synthetic ? "" : undefined}>
                <span className="changes-diff__header" data-no-translate="">{line.text}</span>
                {props.hunkActions && !hunk.synthetic ? (
                  <span className="changes-diff__hunk-actions">
                    <button
                      type="button"
                      disabled={props.disabled}
                      title={props.staged[hunk.index] ? T.unstageHunkTitle : T.stageHunkTitle}
                      onClick={() => props.onHunk(hunk.index, props.staged[hunk.index] ? "unstage" : "stage")}
                    >
                      {props.staged[hunk.index] ? T.staged : T.stageHunk}
                    </button>
                    <button
                      type="button"
                      disabled={props.disabled}
                      title={T.revertHunkTitle}
                      onClick={() => props.onRevertClick(`hunk:${hunk.index}`, () => props.onHunk(hunk.index, "revert"))}
                    >
                      {props.armed === `hunk:${hunk.index}` ? T.revertHunkConfirm : T.revert}
                    </button>
                  </span>
                ) : null}
              </div>
            ) : (
              <div
                className={`changes-diff__line changes-diff__line--${line.kind}${inPick ? " changes-diff__line--picked" : ""}${commented.has(index) ? " changes-diff__line--commented" : ""}`}
                data-line={index}
              >
                {COMMENTABLE.has(line.kind) ? (
                  <button
                    type="button"
                    className="changes-diff__comment"
                    title={T.commentTitle}
                    aria-label={T.commentTitle}
                    onClick={(event) => choose(index, event.shiftKey)}
                  >
                    <CommentIcon />
                  </button>
                ) : (
                  <span className="changes-diff__comment-gap" />
                )}
                <span className="changes-diff__number">{line.oldNumber ?? ""}</span>
                <span className="changes-diff__number">{line.newNumber ?? ""}</span>
                {line.kind === "note" ? (
                  <span className="changes-diff__note">
                    {noteWords(line.text)}
                  </span>
                ) : (
                  <span className="changes-diff__text" data-no-translate="" onClick={(event) => onLineClick(event, index)}>
                    <DiffText line={line} />
                  </span>
                )}
              </div>
            )}
            {own.map((c, i) => (
              <div key={i} className="changes-diff__sent">
                <span className="changes-diff__sent-text" data-no-translate="">{c.text}</span>
                <span className="changes-diff__tag">
                  {T.inChat}
                </span>
              </div>
            ))}
            {pick && picked && pick.to === index ? (
              <div className="changes-diff__editor">
                <div className="changes-diff__editor-title">
                  <span>{`Комментарий к ${pick.from === pick.to ? T.commentOne : T.commentMany}`}</span>{" "}
                  <span data-no-translate="">{picked.label}</span>
                  <span>{T.commentHint}</span>
                </div>
                <textarea autoFocus value={draft} placeholder={T.commentPlaceholder} onChange={(event) => setDraft(event.target.value)} onKeyDown={onEditorKey} />
                <div className="changes-diff__editor-buttons">
                  <button type="button" onClick={cancel}>
                    {T.cancel}
                  </button>
                  <button type="button" disabled={draft.trim() === ""} onClick={send}>
                    {T.toChat}
                  </button>
                </div>
              </div>
            ) : null}
          </Fragment>
        );
      })}
      {shown.cut ? (
        <div className="changes-diff__cut">
          {T.cut}
        </div>
      ) : null}
    </div>
  );
}
