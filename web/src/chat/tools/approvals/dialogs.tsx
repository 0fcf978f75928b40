// The approval dialogs: the ask at the head of the queue, shown as a modal
// dialog by kind (tool call, command, file change, mail change, mail send).
// Focus stays inside the dialog, Tab moves between its buttons and Escape
// declines. Mounted once in the workspace; this chunk is also the page's
// entry to ask for approvals.
import { useCallback, useEffect, useRef, useSyncExternalStore, type KeyboardEvent, type ReactNode } from "react";
import { currentAccountKey } from "../../../frame/account";
import { currentLanguage, subscribeLanguage, t } from "../../../frame/i18n/language";
import { registerTranslations } from "../../../frame/i18n/translate";
import { useChats } from "../../sessions/shared";
import { DIFF_PREVIEW_EN, DiffPreview } from "./DiffPreview";
import { APPROVALS_EN, PLUGIN_REASON_KEY } from "./en";
import { approvalQueue, offersChatGrant, type ApprovalAsk, type Choice, type PendingAsk } from "./queue";
import { requestShown } from "./request-form";
import { BUTTONS, FILE_TEXTS, LABELS, MAIL_ACTIONS, MAIL_NOT_PREPARED, SANDBOX_TEXT, SEVERITY_LABELS, TITLES } from "./texts";
import "../../dialog.css";
import "./dialogs.css";

export { approveWork, askOfWork } from "./approve-work";
export { approvalQueue, requestApproval } from "./queue";
export { permitRequest, issuePermit } from "./request-form";

registerTranslations(APPROVALS_EN);
registerTranslations(DIFF_PREVIEW_EN);

type Button = { choice: Choice; label: string };

// The buttons of each kind, in order: no "always" for commands, mail
// sending and mail changes; other mail tool calls offer the chat grant
// instead.
export function buttonsOf(ask: ApprovalAsk): Button[] {
  const deny: Button = { choice: "deny", label: BUTTONS.deny };
  const once: Button = { choice: "once", label: BUTTONS.once };
  switch (ask.kind) {
    case "command":
    case "mailChange":
    case "mailSend":
      return [deny, once];
    case "fileChange":
      return [deny, { choice: "always", label: BUTTONS.alwaysApply }, { choice: "once", label: BUTTONS.apply }];
    case "tool":
      if (offersChatGrant(ask)) return [deny, { choice: "chat", label: BUTTONS.chat }, once];
      return ask.mail ? [deny, once] : [deny, { choice: "always", label: BUTTONS.always }, once];
  }
}

function titleOf(ask: ApprovalAsk): string {
  switch (ask.kind) {
    case "tool":
      return TITLES.tool;
    case "command":
      return TITLES.command;
    case "fileChange":
      return ask.create ? FILE_TEXTS.create : FILE_TEXTS.modify;
    case "mailChange":
      return TITLES.mailChange;
    case "mailSend":
      return TITLES.mailSend;
  }
}

function Field({ label, children, raw }: { label: string; children: ReactNode; raw?: boolean }) {
  return (
    <div className="approval-dialog__field">
      <dt>{label}</dt>
      <dd data-no-translate={raw ? "" : undefined}>{children}</dd>
    </div>
  );
}

function Body({ pending, language }: { pending: PendingAsk; language: string }) {
  const { ask } = pending;
  switch (ask.kind) {
    case "tool":
      return (
        <>
          <p className="approval-dialog__reason" data-language={language}>
            {t(PLUGIN_REASON_KEY, { server: ask.serverId })}
          </p>
          {ask.severity ? <p className="approval-dialog__severity">{SEVERITY_LABELS[ask.severity]}</p> : null}
          <dl>
            <Field label={LABELS.tool} raw>
              <code>{ask.toolName}</code>
              {ask.description ? <span className="approval-dialog__description">{ask.description}</span> : null}
            </Field>
          </dl>
          <p className="approval-dialog__label">{LABELS.arguments}</p>
          <pre className="approval-dialog__arguments">{JSON.stringify(ask.arguments, null, 2)}</pre>
        </>
      );
    case "command": {
      const shown = pending.permitRequest ? requestShown(pending.permitRequest) : null;
      return (
        <>
          <p className="approval-dialog__severity">{SEVERITY_LABELS.command}</p>
          <p>{SANDBOX_TEXT}</p>
          <pre className="approval-dialog__command">{shown?.command ?? ""}</pre>
          <dl>
            <Field label={LABELS.folder} raw>
              {shown?.folder ?? ""}
            </Field>
            <Field label={LABELS.timeout}>
              <span data-no-translate="">{shown?.timeoutSecs ?? ""}</span> {LABELS.seconds}
            </Field>
          </dl>
        </>
      );
    }
    case "fileChange":
      return (
        <>
          <dl>
            <Field label={LABELS.file} raw>
              {ask.path}
            </Field>
          </dl>
          {typeof ask.diff === "string" ? <DiffPreview text={ask.diff} /> : <p>{FILE_TEXTS.noDiff}</p>}
        </>
      );
    case "mailChange":
      return (
        <>
          <p className="approval-dialog__severity">{SEVERITY_LABELS.mailChange}</p>
          <dl>
            <Field label={LABELS.action}>{MAIL_ACTIONS[ask.action]}</Field>
            <Field label={LABELS.subject} raw>
              {ask.subject}
            </Field>
            <Field label={LABELS.sender} raw>
              {ask.sender}
            </Field>
          </dl>
        </>
      );
    case "mailSend":
      if (!ask.prepared) return <p className="approval-dialog__warning">{MAIL_NOT_PREPARED}</p>;
      return (
        <>
          <p className="approval-dialog__severity">{SEVERITY_LABELS.mailSend}</p>
          <dl>
            <Field label={`${LABELS.from} → ${LABELS.to}`} raw>
              {ask.from} → {ask.to.join(", ")}
            </Field>
            {ask.cc?.length ? <Field label={LABELS.cc} raw>{ask.cc.join(", ")}</Field> : null}
            {ask.bcc?.length ? <Field label={LABELS.bcc} raw>{ask.bcc.join(", ")}</Field> : null}
            <Field label={LABELS.subject} raw>
              {ask.subject}
            </Field>
          </dl>
          <pre className="approval-dialog__body">{ask.body}</pre>
        </>
      );
  }
}

function useCurrentAsk(): PendingAsk | null {
  const queue = approvalQueue();
  return useSyncExternalStore(queue.subscribe, () => queue.current());
}

interface DialogProps {
  pending: PendingAsk;
  openChatId: string | null;
  // Told what had focus before the dialog took it.
  onFocusTaken(before: Element | null): void;
}

function ApprovalDialog({ pending, openChatId, onFocusTaken }: DialogProps) {
  const { ask } = pending;
  const language = useSyncExternalStore(subscribeLanguage, currentLanguage);
  const chats = useChats();
  const root = useRef<HTMLDivElement>(null);
  const buttons = buttonsOf(ask);
  const answer = (choice: Choice) => void approvalQueue().answer(pending.id, choice);

  const buttonElements = () => [...(root.current?.querySelectorAll<HTMLButtonElement>(".approval-dialog__buttons button") ?? [])];

  // Focus starts on the first button and never leaves the dialog.
  useEffect(() => {
    onFocusTaken(document.activeElement);
    buttonElements()[0]?.focus();
    const keep = (event: FocusEvent) => {
      if (root.current && event.target instanceof Node && !root.current.contains(event.target)) buttonElements()[0]?.focus();
    };
    document.addEventListener("focusin", keep);
    return () => document.removeEventListener("focusin", keep);
  }, [pending.id]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      answer("deny");
    } else if (event.key === "Tab") {
      const list = buttonElements();
      if (list.length === 0) return;
      event.preventDefault();
      const at = list.indexOf(document.activeElement as HTMLButtonElement);
      const next = at < 0 ? 0 : (at + (event.shiftKey ? list.length - 1 : 1)) % list.length;
      list[next].focus();
    }
  };

  const elsewhere = ask.chatId !== openChatId;
  const chatTitle = chats.sessions.find((s) => s.id === ask.chatId)?.title ?? ask.chatTitle ?? ask.chatId;
  const titleId = `approval-title-${pending.id}`;
  return (
    <div className="chat-dialog-backdrop approval-backdrop">
      <div
        ref={root}
        className="chat-dialog approval-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        data-kind={ask.kind}
        data-approval={pending.id}
        onKeyDown={onKeyDown}
      >
        <h2 id={titleId}>{titleOf(ask)}</h2>
        {elsewhere ? (
          <dl className="approval-dialog__where">
            <Field label={LABELS.chat} raw>
              {chatTitle}
            </Field>
            {ask.folder ? (
              <Field label={LABELS.folder} raw>
                {ask.folder}
              </Field>
            ) : null}
          </dl>
        ) : null}
        <Body pending={pending} language={language} />
        <div className="approval-dialog__buttons">
          {buttons.map((button) => (
            <button key={button.choice} type="button" data-choice={button.choice} onClick={() => answer(button.choice)}>
              {button.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

// The host: shows the head of the queue, and ends the asks of the chat the
// user leaves.
export default function ApprovalDialogs() {
  const pending = useCurrentAsk();
  const chats = useChats();
  const openChatId = chats.activeChatId ?? null;
  const previous = useRef(openChatId);
  // What had focus before the first dialog gets it back after the last.
  const focusBefore = useRef<HTMLElement | null>(null);
  const onFocusTaken = useCallback((before: Element | null) => {
    const inDialog = before instanceof Element && before.closest(".approval-dialog") !== null;
    if (focusBefore.current === null && before instanceof HTMLElement && !inDialog) focusBefore.current = before;
  }, []);
  const showing = pending !== null;
  useEffect(() => {
    if (showing) return;
    const before = focusBefore.current;
    focusBefore.current = null;
    if (before?.isConnected) before.focus();
  }, [showing]);
  useEffect(() => {
    const left = previous.current;
    previous.current = openChatId;
    const account = currentAccountKey();
    if (left !== null && left !== openChatId && account !== null) approvalQueue().abortChat(account, left);
  }, [openChatId]);
  if (!pending) return null;
  return <ApprovalDialog key={pending.id} pending={pending} openChatId={openChatId} onFocusTaken={onFocusTaken} />;
}
