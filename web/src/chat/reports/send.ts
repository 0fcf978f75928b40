// Sending a failed run's error report: the run's log lines are read, the
// report the computer keeps for the run is reused (else one is built), the
// report is saved on the computer and, when the user has an e-mail, posted
// to the maker's support endpoint. Either one done counts; the run is then
// remembered as reported.
import { t } from "../../frame/i18n/language";
import { registerTranslations } from "../../frame/i18n/translate";
import { SUPPORT_REPORT_URL } from "../../frame/site";
import { buildReport, reportText, storedReport, REPORT_BYTES, type Report, type ReportLogs, type ReportRun } from "./build";
import { markSent } from "./sent";
import { utf8Bytes } from "./text-rules";

export const REPORT_TEXTS = {
  send: "Отправить отчёт об ошибке",
  sending: "Отправляем отчёт…",
  sentTitle: "Отчёт отправлен в поддержку",
  sentText: "Ответим на ваш email.",
  savedTitle: "Отчёт сохранён на компьютере",
  savedAdvice: "Приложите сохранённый отчёт к письму в поддержку:",
  sent: "Отчёт отправлен в поддержку.",
  saved: "Отчёт сохранён:",
  failed: "Не удалось отправить или сохранить отчёт.",
  retry: "Повторить",
} as const;

registerTranslations({
  [REPORT_TEXTS.send]: "Send an error report",
  [REPORT_TEXTS.sending]: "Sending the report…",
  [REPORT_TEXTS.sentTitle]: "Report sent to support",
  [REPORT_TEXTS.sentText]: "We will reply to your email.",
  [REPORT_TEXTS.savedTitle]: "Report saved on this computer",
  [REPORT_TEXTS.savedAdvice]: "Attach the saved report to a letter to support:",
  [REPORT_TEXTS.sent]: "Report sent to support.",
  [REPORT_TEXTS.saved]: "Report saved:",
  [REPORT_TEXTS.failed]: "Could not send or save the report.",
  [REPORT_TEXTS.retry]: "Try again",
});

export const MESSAGE_LIMIT = 20000;
export const NAME_LIMIT = 200;
export const POST_TIMEOUT_SECS = 30;

export interface FlowRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: string;
  timeoutSecs: number;
  // Always false here: a redirect must not carry the report (run details,
  // paths, the e-mail) to another address.
  followRedirects: boolean;
}

export interface ReportDeps {
  reportLogs(runId: string, sinceMs: number | undefined, untilMs: number): Promise<unknown>;
  saveReport(runId: string, subject: string, body: string): Promise<unknown>;
  // The scenario HTTP request; absent outside the app.
  post?: (request: FlowRequest) => Promise<unknown>;
  user(): { email: string; fullName: string } | null;
  now(): number;
  notice(title: string, description: string): void;
  supportUrl?: string;
}

export type ReportOutcome = { kind: "sent"; path: string | null } | { kind: "saved"; path: string } | { kind: "failed" };

const cut = (text: string, limit: number) => (text.length <= limit ? text : Array.from(text).slice(0, limit).join(""));

function logsOf(answer: unknown): ReportLogs {
  const a = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  const stored = a.storedReport as { text?: unknown } | null | undefined;
  return {
    steps: typeof a.steps === "string" ? a.steps : "",
    relay: typeof a.relay === "string" ? a.relay : "",
    relayCorrelation: typeof a.relayCorrelation === "string" ? a.relayCorrelation : undefined,
    storedReport: stored && typeof stored.text === "string" ? { text: stored.text } : null,
  };
}

// The report of the run: the stored one when it is whole, else a new one.
export async function runReport(run: ReportRun & { sinceMs?: number }, deps: Pick<ReportDeps, "reportLogs" | "now">): Promise<Report> {
  const logs = logsOf(await deps.reportLogs(run.runId, run.sinceMs, deps.now()));
  const stored = logs.storedReport && utf8Bytes(logs.storedReport.text) <= REPORT_BYTES ? storedReport(logs.storedReport.text) : null;
  return stored ?? buildReport(run, logs);
}

async function post(text: string, deps: ReportDeps): Promise<boolean> {
  const user = deps.user();
  const url = deps.supportUrl ?? SUPPORT_REPORT_URL;
  if (!user?.email || !deps.post || !url) return false;
  try {
    const answer = (await deps.post({
      method: "POST",
      url,
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ message: cut(text, MESSAGE_LIMIT), email: user.email, full_name: cut(user.fullName, NAME_LIMIT) }),
      timeoutSecs: POST_TIMEOUT_SECS,
      followRedirects: false,
    })) as { status?: unknown } | null;
    const status = Number(answer?.status);
    if (status >= 200 && status < 300) return true;
    // A redirect (or any other answer) is not a delivery: the report is
    // kept on the computer instead.
    console.warn(`Support endpoint answered ${Number.isFinite(status) ? status : "without a status"}; the report was not sent`);
    return false;
  } catch {
    return false;
  }
}

export async function sendRunReport(run: ReportRun & { sinceMs?: number }, deps: ReportDeps): Promise<ReportOutcome> {
  let report: Report;
  try {
    report = await runReport(run, deps);
  } catch {
    return { kind: "failed" };
  }
  const text = reportText(report);
  const [saved, posted] = await Promise.all([
    deps.saveReport(run.runId, report.subject, report.body).then(
      (path) => (typeof path === "string" && path !== "" ? path : null),
      () => null,
    ),
    post(text, deps),
  ]);
  if (posted) {
    markSent(run.runId, saved ?? true);
    deps.notice(t(REPORT_TEXTS.sentTitle), t(REPORT_TEXTS.sentText));
    return { kind: "sent", path: saved };
  }
  if (saved) {
    markSent(run.runId, saved);
    deps.notice(t(REPORT_TEXTS.savedTitle), `${t(REPORT_TEXTS.savedAdvice)} ${saved}`);
    return { kind: "saved", path: saved };
  }
  return { kind: "failed" };
}
