// "Сверка истории Reziv" for one run: the separate MCP token, the
// reconciliation through MCP, the manual metadata import and the saved
// result. Shown only for runs on Reziv's official API base; every action is
// the user's.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../models/kernel-request";
import type { KernelScope } from "../kernel/requests";
import { reconcileImport, reconcileMcp, runAttempts, runTokenKey, savedReconciliation, type HistoryContext, type HistoryRequests, type Reconciled, type RezivBridge } from "./actions";
import { rezivUpstream } from "./eligibility";
import { historyTemplate } from "./manual";
import type { Outcome } from "./records";
import { REZIV_TEXTS as T, historyErrorText } from "./texts";
import { cleanToken } from "./token";
import "./reziv.css";

export interface RezivHistoryPanelProps {
  runId: string;
  chatId: string;
  // The run's account and workspace (the kernel scope it runs in).
  scope: KernelScope;
  // The run's model binding: provider, baseUrl, modelSourceUrl.
  binding: Record<string, unknown> | null | undefined;
  // The run's execution profile, written into every batch.
  profile?: string | null;
  requests: HistoryRequests;
  bridge: RezivBridge;
  // The run's snapshot read after a reconciliation changed its accounting.
  onSnapshot?: (snapshot: unknown) => void;
  newId?: () => string;
  now?: () => number;
}

type Busy = "token" | "mcp" | "template" | "import" | "saved" | null;

const number = (n: number) => n.toLocaleString("ru-RU");

function OutcomeView({ outcome }: { outcome: Outcome }) {
  const counts: [string, number][] = [
    [T.matched, outcome.matched],
    [T.ambiguous, outcome.ambiguous],
    [T.notFound, outcome.notFound],
    [T.unknownCost, outcome.unknownCost],
    [T.readOperations, outcome.readOperations],
  ];
  return (
    <div className="reziv-history__result">
      <dl>
        {counts.map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{number(value)}</dd>
          </div>
        ))}
      </dl>
      {outcome.differences.length > 0 ? (
        <table>
          <caption>{T.differences}</caption>
          <thead>
            <tr>
              <th>{T.attempt}</th>
              <th>{T.field}</th>
              <th>{T.local}</th>
              <th>{T.history}</th>
            </tr>
          </thead>
          <tbody>
            {outcome.differences.map((d, i) => (
              <tr key={i}>
                <td data-no-translate>{d.attempt}</td>
                <td data-no-translate>{d.field}</td>
                <td data-no-translate>{d.local}</td>
                <td data-no-translate>{d.history}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
    </div>
  );
}

export function RezivHistoryPanel(props: RezivHistoryPanelProps) {
  const upstream = rezivUpstream(props.binding);
  const [token, setToken] = useState("");
  const [tokenNote, setTokenNote] = useState<string | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const [importText, setImportText] = useState("");
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const [noSaved, setNoSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef<AbortController | null>(null);
  useEffect(() => () => running.current?.abort(), []);
  if (!upstream) return null;

  const context: HistoryContext = {
    run: { runId: props.runId, chatId: props.chatId, scope: props.scope, profile: props.profile ?? "", upstream },
    requests: props.requests,
    bridge: props.bridge,
    onSnapshot: props.onSnapshot,
    newId: props.newId,
    now: props.now,
  };

  // One action at a time; its failure shows as the reconciliation's text.
  async function act<T>(kind: Exclude<Busy, null>, action: () => Promise<T>, shown?: (value: T) => void) {
    setBusy(kind);
    setError(null);
    setNoSaved(false);
    try {
      const value = await action();
      shown?.(value);
    } catch (e) {
      setError(historyErrorText(e));
    } finally {
      setBusy(null);
    }
  }
  const showReconciled = (done: Reconciled) => {
    setOutcome(done.outcome);
    if (done.error) setError(done.error.message);
  };

  const saveToken = async () => {
    const clean = cleanToken(token);
    if (!clean) return;
    setBusy("token");
    try {
      await props.bridge.setSecret(runTokenKey(context.run), clean);
      setToken("");
      setTokenNote(T.tokenSaved);
    } catch (e) {
      setTokenNote(errorText(e));
    } finally {
      setBusy(null);
    }
  };
  const deleteToken = async () => {
    setBusy("token");
    try {
      await props.bridge.deleteSecret(runTokenKey(context.run));
      setTokenNote(T.tokenDeleted);
    } catch (e) {
      setTokenNote(errorText(e));
    } finally {
      setBusy(null);
    }
  };
  const viaMcp = () => {
    const controller = new AbortController();
    running.current = controller;
    return act("mcp", () => reconcileMcp(context, controller.signal), showReconciled).finally(() => {
      if (running.current === controller) running.current = null;
    });
  };
  const template = () =>
    act("template", () => runAttempts(context), (attempts) => setImportText(historyTemplate(context.run.profile, attempts)));
  const viaImport = () => act("import", () => reconcileImport(context, importText), showReconciled);
  const saved = () =>
    act("saved", () => savedReconciliation(context), (value) => {
      setOutcome(value);
      setNoSaved(value === null);
    });

  return (
    <section className="reziv-history" aria-label={T.title}>
      <h3>{T.title}</h3>
      <div className="reziv-history__token">
        <label>
          {T.tokenLabel}
          <input type="password" autoComplete="off" spellCheck={false} value={token} onChange={(e) => setToken(e.target.value)} data-no-translate />
        </label>
        <button type="button" disabled={busy !== null || !cleanToken(token)} onClick={saveToken}>
          {T.saveToken}
        </button>
        <button type="button" disabled={busy !== null} onClick={deleteToken}>
          {T.deleteToken}
        </button>
        {tokenNote ? <p role="status">{tokenNote}</p> : null}
      </div>
      <div className="reziv-history__actions">
        <button type="button" disabled={busy !== null} onClick={viaMcp}>
          {T.reconcileMcp}
        </button>
        {busy === "mcp" ? (
          <button type="button" onClick={() => running.current?.abort()}>
            {T.cancel}
          </button>
        ) : null}
        <button type="button" disabled={busy !== null} onClick={saved}>
          {T.showSaved}
        </button>
      </div>
      <div className="reziv-history__import">
        <h4>{T.importTitle}</h4>
        <button type="button" disabled={busy !== null} onClick={template}>
          {T.template}
        </button>
        <textarea aria-label={T.importLabel} value={importText} onChange={(e) => setImportText(e.target.value)} spellCheck={false} rows={8} />
        <button type="button" disabled={busy !== null || importText.trim() === ""} onClick={viaImport}>
          {T.reconcileImport}
        </button>
      </div>
      {busy !== null && busy !== "token" ? <p className="reziv-history__busy">{T.running}</p> : null}
      {error ? <p role="alert">{error}</p> : null}
      {noSaved ? <p>{T.noSaved}</p> : null}
      {outcome ? <OutcomeView outcome={outcome} /> : null}
    </section>
  );
}

