// Under each reply whose engine run failed: "Отправить отчёт об ошибке" and
// the report's state (sending, sent, saved with its path, failed). The
// report line is placed at the end of the reply's article, as the reply's
// own panels are.
import { useState } from "react";
import { createPortal } from "react-dom";
import { accountState } from "../../account/state";
import { desktopBridge } from "../../frame/bridge/install";
import { invokeCommand } from "../../frame/invoke";
import { toast } from "../../frame/toast";
import { systemClock } from "../../models/clock";
import type { ChatMessage } from "../messages";
import { useReplySlots } from "../run-line/reply-slots";
import { failedRun, type FailedRun } from "./run";
import { REPORT_TEXTS, sendRunReport, type FlowRequest, type ReportDeps } from "./send";
import { sentMark, type SentMark } from "./sent";
import "./reports.css";

type State = { kind: "idle" } | { kind: "sending" } | { kind: "done"; sent: boolean; path: string | null } | { kind: "failed" };

const doneState = (mark: SentMark): State => ({ kind: "done", sent: mark === true, path: mark === true ? null : mark });

function reportDeps(): ReportDeps {
  const bridge = desktopBridge();
  const missing = () => Promise.reject(new Error("unavailable"));
  return {
    reportLogs: (runId, sinceMs, untilMs) => (bridge ? bridge.diagnosticsReportLogs(runId, sinceMs ?? null, untilMs) : missing()),
    saveReport: (runId, subject, body) => (bridge ? bridge.diagnosticsSaveReport(runId, subject, body) : missing()),
    post: bridge ? (request: FlowRequest) => bridge.flowHttpRequest(request) : undefined,
    user: () => {
      const user = accountState().user;
      return user?.email ? { email: user.email, fullName: user.fullName || user.name || user.preferredName || "" } : null;
    },
    now: () => systemClock.now(),
    notice: (title, description) => void toast({ title, description }),
  };
}

async function appVersion(): Promise<string> {
  try {
    const version = await invokeCommand<string>("plugin:app|version");
    return typeof version === "string" && version ? version : "unknown";
  } catch {
    return "unknown";
  }
}

const osName = () => (typeof navigator !== "undefined" && navigator.platform) || "unknown";

function RunReport({ run }: { run: FailedRun }) {
  const [state, setState] = useState<State>(() => {
    const mark = sentMark(run.runId);
    return mark === null ? { kind: "idle" } : doneState(mark);
  });
  const send = async () => {
    setState({ kind: "sending" });
    const outcome = await sendRunReport({ ...run, appVersion: await appVersion(), os: osName() }, reportDeps());
    if (outcome.kind === "failed") setState({ kind: "failed" });
    else setState({ kind: "done", sent: outcome.kind === "sent", path: outcome.path });
  };
  if (state.kind === "done") {
    return (
      <p className="run-report" role="status">
        {state.sent || state.path === null ? (
          REPORT_TEXTS.sent
        ) : (
          <>
            <span>{REPORT_TEXTS.saved}</span> <span data-no-translate>{state.path}</span>
          </>
        )}
      </p>
    );
  }
  return (
    <p className="run-report" role="status">
      {state.kind === "failed" ? <span>{REPORT_TEXTS.failed}</span> : null}
      <button type="button" disabled={state.kind === "sending"} onClick={() => void send()}>
        {state.kind === "sending" ? REPORT_TEXTS.sending : state.kind === "failed" ? REPORT_TEXTS.retry : REPORT_TEXTS.send}
      </button>
    </p>
  );
}

export function RunReports({ messages, streamingId }: { messages: readonly ChatMessage[]; streamingId: string | null }) {
  const runs = messages.flatMap((m) => (m.id === streamingId ? [] : (failedRun(m) ?? [])));
  const slots = useReplySlots(runs.map((r) => r.messageId), "run-report__slot");
  return <>{runs.map((run) => createPortal(<RunReport run={run} />, slots.get(run.messageId)!, `${run.messageId}:${run.runId}`))}</>;
}
