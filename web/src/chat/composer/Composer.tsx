// The chat composer: the text field with its "@" and "/" offers, the
// attachments, the model menu, the reasoning slider, the context guard, the
// permission menu, the plugins and skills menus, and one action
// button that sends, stops or steers. Enter sends, Shift+Enter breaks the
// line; nothing is sent while an input method is composing.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import type { Attachment } from "../messages";
import { PERMISSION_MODES, permissionModeInfo, type PermissionMode } from "../permission-modes";
import { pickAttachments, type PickResult } from "../attachments";
import { ModelMenu, type ModelMenuProps } from "../../models/view/ModelMenu";
import { EffortSlider, type EffortSliderProps } from "../../models/view/EffortSlider";
import { ContextGuardBanner, type ContextGuardBannerProps } from "../../models/view/ContextGuardBanner";
import { ACTION_LABELS, PLACEHOLDERS, composerAction } from "./action";
import "./texts";
import { AttachmentSlideThumbnail } from "../../workbench/viewers/presentation/AttachmentSlideThumbnail";
import { applyOffer, offersAt, type Offer, type OfferMatch } from "./offers";
import { PluginsMenu } from "../mcp/PluginsMenu";
import { SkillsMenu } from "../skills/SkillsMenu";
import { closePopoversWithin, usePopover } from "../../frame/popover";

export interface ComposerProps {
  // Returning false refuses the send: the text and attachments stay.
  onSend(text: string, attachments: Attachment[]): void | boolean;
  onStop(): void;
  onSteer(text: string): void;
  streaming: boolean;
  canSteer: boolean;
  steeringBusy: boolean;
  account?: string | null;
  model?: Pick<ModelMenuProps, "selectedId" | "onSelect" | "store"> & { label?: string };
  effort?: EffortSliderProps;
  guard?: ContextGuardBannerProps | null;
  // "Окно контекста": the context indicator's text, when known.
  contextText?: string;
  permission?: PermissionMode;
  onPermissionChange?(mode: PermissionMode): void;
  // The error shown above the input.
  error?: string | null;
  pick?: (files: File[], existing: Attachment[]) => Promise<PickResult>;
  // The offers at the caret; the fixed mentions and commands by default. A
  // new function recomputes the open offers (a listing that arrived).
  offersFor?: (text: string, caret: number) => OfferMatch | null;
  // The chat whose composer this is: attachments raised for it with
  // COMPOSER_ATTACH (diff comments, test failures, page annotations) join
  // the composer's own.
  attachTarget?: string;
  // The chat, for the skill chosen for its next turn, and its project folder.
  chatId?: string;
  folder?: string | null;
}

// Window event {chatId, attachments, text?}: hands attachments to that
// chat's composer; a text replaces its draft (not sent).
export const COMPOSER_ATTACH = "zendrik:composer-attach";
export interface ComposerAttachDetail {
  chatId: string;
  attachments: Attachment[];
  text?: string;
}

// An offer ending in ":" or "/" opens a further list instead of ending the word.
const opensMore = (offer: Offer) => /[:/]$/.test(offer.value);

export function Composer(props: ComposerProps) {
  const { streaming, canSteer, steeringBusy } = props;
  const [text, setText] = useState("");
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [notes, setNotes] = useState<string[]>([]);
  const [match, setMatch] = useState<OfferMatch | null>(null);
  const [highlight, setHighlight] = useState(0);
  const permissionMenu = usePopover();
  const modelMenu = usePopover({ kind: "listbox" });
  const root = useRef<HTMLDivElement>(null);
  const composing = useRef(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const files = useRef<HTMLInputElement>(null);
  const action = composerAction(streaming, canSteer, text);
  const offersOf = props.offersFor ?? offersAt;
  const target = props.attachTarget;

  useEffect(() => {
    if (!target) return;
    const onAttach = (event: Event) => {
      const detail = (event as CustomEvent<ComposerAttachDetail>).detail;
      if (!detail || detail.chatId !== target) return;
      if (typeof detail.text === "string") setText(detail.text);
      if (!Array.isArray(detail.attachments) || detail.attachments.length === 0) return;
      setAttachments((current) => [...current, ...detail.attachments.filter((a) => !current.some((c) => c.id === a.id))]);
    };
    window.addEventListener(COMPOSER_ATTACH, onAttach);
    return () => window.removeEventListener(COMPOSER_ATTACH, onAttach);
  }, [target]);

  const edit = (value: string, caret: number) => {
    setText(value);
    setMatch(offersOf(value, caret));
    setHighlight(0);
  };

  // Offers whose source answered later show once it has.
  useEffect(() => {
    const input = field.current;
    if (!input || document.activeElement !== input) return;
    setMatch(offersOf(input.value, input.selectionStart ?? input.value.length));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.offersFor]);

  // The caret after a chosen offer goes in as soon as its text is in the
  // field, before the next key: placed any later (a frame later), it would
  // jump back over letters typed meanwhile.
  const pendingCaret = useRef<{ text: string; caret: number } | null>(null);
  useLayoutEffect(() => {
    const pending = pendingCaret.current;
    const input = field.current;
    if (!pending || !input) return;
    pendingCaret.current = null;
    if (input.value === pending.text) input.setSelectionRange(pending.caret, pending.caret);
  });

  const choose = (offer: Offer) => {
    if (!match) return;
    // "/attach" opens the file picker and "/plan" switches the chat to the
    // plan mode; the typed command itself goes away.
    if (offer.value === "/attach" || offer.value === "/plan") {
      const rest = text.slice(0, match.start) + text.slice(match.end);
      setText(rest.trimStart());
      setMatch(null);
      if (offer.value === "/attach") files.current?.click();
      else props.onPermissionChange?.("plan");
      field.current?.focus();
      return;
    }
    const more = opensMore(offer);
    const next = more
      ? { text: text.slice(0, match.start) + offer.value + text.slice(match.end), caret: match.start + offer.value.length }
      : applyOffer(text, match, offer);
    setText(next.text);
    setMatch(more ? offersOf(next.text, next.caret) : null);
    setHighlight(0);
    pendingCaret.current = next;
    field.current?.focus();
  };

  const act = () => {
    if (action === "stop") return props.onStop();
    if (action === "steer") {
      if (steeringBusy) return;
      props.onSteer(text.trim());
      setText("");
      return;
    }
    if (!text.trim() && !attachments.length) return;
    if (props.onSend(text, attachments) === false) return;
    setText("");
    setAttachments([]);
    setMatch(null);
    // The reply shows where the menus were.
    if (root.current) closePopoversWithin(root.current);
  };

  const keyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    const native = event.nativeEvent;
    if (composing.current || native.isComposing || native.keyCode === 229) return;
    if (match) {
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        const step = event.key === "ArrowDown" ? 1 : -1;
        setHighlight((h) => (h + step + match.offers.length) % match.offers.length);
        return;
      }
      if (event.key === "Enter" || event.key === "Tab") {
        event.preventDefault();
        choose(match.offers[highlight] ?? match.offers[0]);
        return;
      }
      if (event.key === "Escape") {
        setMatch(null);
        return;
      }
    }
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      // Enter while a reply streams steers when there is text; it never stops.
      if (action !== "stop") act();
    }
  };

  const picked = async (list: FileList | null) => {
    if (!list?.length) return;
    const chosen = Array.from(list);
    const result = await (props.pick ?? ((f, e) => pickAttachments(f, e, { account: props.account ?? null })))(chosen, attachments);
    setAttachments((current) => [...current, ...result.added]);
    setNotes(result.errors);
    if (files.current) files.current.value = "";
  };

  const permission = props.permission ?? "manual";
  return (
    <div className="composer" ref={root}>
      {props.guard ? <ContextGuardBanner {...props.guard} /> : null}
      {props.error ? <div className="composer-error" role="alert">{props.error}</div> : null}
      {notes.length ? (
        <ul className="composer-notes" role="status">
          {notes.map((note) => <li key={note}>{note}</li>)}
        </ul>
      ) : null}
      {attachments.length ? (
        <ul className="composer-attachments" aria-label="Вложения">
          {attachments.map((a) => (
            <li key={a.id}>
              <AttachmentSlideThumbnail account={props.account} attachment={a} />
              {a.name} <span>{a.sizeLabel}</span>
              <button type="button" aria-label={`Убрать ${a.name}`} onClick={() => setAttachments((c) => c.filter((x) => x.id !== a.id))}>×</button>
            </li>
          ))}
        </ul>
      ) : null}
      {match ? (
        <ul className="composer-offers" role="listbox" aria-label="Подсказки">
          {match.offers.map((offer, index) => (
            <li key={offer.value} role="option" aria-selected={index === highlight} onMouseDown={(e) => (e.preventDefault(), choose(offer))}>
              <b>{offer.value}</b> {offer.label}
            </li>
          ))}
        </ul>
      ) : null}
      <textarea
        ref={field}
        aria-label="Сообщение"
        value={text}
        placeholder={streaming && canSteer ? PLACEHOLDERS.steer : PLACEHOLDERS.empty}
        onChange={(e) => edit(e.target.value, e.target.selectionStart ?? e.target.value.length)}
        onKeyDown={keyDown}
        onCompositionStart={() => (composing.current = true)}
        onCompositionEnd={() => (composing.current = false)}
      />
      <div className="composer-bar">
        <input ref={files} type="file" multiple hidden onChange={(e) => void picked(e.target.files)} data-testid="composer-files" />
        <button type="button" title="Добавить файлы или фото" aria-label="Добавить файлы или фото" onClick={() => files.current?.click()}>+</button>
        <button type="button" aria-label="Режим доступа" {...permissionMenu.button}>
          {permissionModeInfo(permission).label}
        </button>
        {permissionMenu.open ? (
          <ul {...permissionMenu.panel} role="menu" aria-label="Режим доступа">
            {PERMISSION_MODES.map((mode) => (
              <li
                key={mode.id}
                role="menuitemradio"
                tabIndex={-1}
                aria-checked={mode.id === permission}
                onClick={permissionMenu.after(() => props.onPermissionChange?.(mode.id))}
              >
                {mode.label} {mode.badge ? <em>{mode.badge}</em> : null} <small>{mode.summary}</small>
              </li>
            ))}
          </ul>
        ) : null}
        {props.model ? (
          <button type="button" aria-label="Выбрать модель" {...modelMenu.button}>
            {props.model.label ?? props.model.selectedId ?? "Выбрать модель"}
          </button>
        ) : null}
        {modelMenu.open && props.model ? (
          <ModelMenu
            panelRef={modelMenu.panel.ref}
            selectedId={props.model.selectedId}
            store={props.model.store}
            onSelect={modelMenu.after((id, entry) => props.model!.onSelect(id, entry))}
            onClose={() => modelMenu.close()}
          />
        ) : null}
        {props.effort ? <EffortSlider {...props.effort} /> : null}
        <PluginsMenu />
        {props.chatId ? <SkillsMenu chatId={props.chatId} folder={props.folder ?? null} /> : null}
        {props.contextText ? <span title="Окно контекста">{props.contextText}</span> : null}
        <button
          type="button"
          className="composer-action"
          disabled={(action === "send" && !text.trim() && !attachments.length) || (action === "steer" && steeringBusy)}
          onClick={act}
        >
          {ACTION_LABELS[action]}
        </button>
      </div>
    </div>
  );
}
