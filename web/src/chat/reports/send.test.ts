import { afterEach, describe, expect, test } from "vitest";
import { isMakerSite, SUPPORT_REPORT_URL } from "../../frame/site";
import { STORAGE_KEYS } from "../../frame/storage/keys";
import type { ReportRun } from "./build";
import { REPORT_TEXTS, sendRunReport, type FlowRequest, type ReportDeps } from "./send";
import { markSent, sentMark, SENT_LIMIT } from "./sent";

afterEach(() => localStorage.clear());

const run: ReportRun & { sinceMs: number } = {
  runId: "run-7",
  appVersion: "0.0.16",
  os: "Linux",
  provider: "openai",
  model: "gpt-4o",
  accessMode: "ask",
  errorCode: "model_error",
  errorMessage: "сбой",
  sinceMs: 1_000,
};

function deps(options: { stored?: string; saved?: string | Error; status?: number | Error; email?: string | null; name?: string } = {}) {
  const calls = { logs: [] as unknown[][], saved: [] as string[][], posted: [] as FlowRequest[], notices: [] as string[][] };
  const d: ReportDeps = {
    reportLogs: async (...args) => {
      calls.logs.push(args);
      return { steps: "", relay: "", relayCorrelation: "unavailable", storedReport: options.stored ? { text: options.stored } : null };
    },
    saveReport: async (...args) => {
      calls.saved.push(args);
      if (options.saved instanceof Error) throw options.saved;
      return options.saved ?? "/logs/reports/run-run-7.txt";
    },
    post: async (request) => {
      calls.posted.push(request);
      if (options.status instanceof Error) throw options.status;
      return { status: options.status ?? 200, body: "" };
    },
    user: () => (options.email === null ? null : { email: options.email ?? "ada@example.test", fullName: options.name ?? "Ада" }),
    now: () => 5_000,
    notice: (title, text) => calls.notices.push([title, text]),
    supportUrl: "https://zendrik.com/api/desktop/support/reports",
  };
  return { d, calls };
}

describe("sending a run's report", () => {
  test("saved and posted: one request with the report, the e-mail and the name; the run remembered with its path", async () => {
    const { d, calls } = deps({ name: "А".repeat(300) });
    expect(await sendRunReport(run, d)).toEqual({ kind: "sent", path: "/logs/reports/run-run-7.txt" });
    expect(calls.logs).toEqual([["run-7", 1_000, 5_000]]);
    const [subject, body] = calls.saved[0].slice(1);
    expect(calls.posted).toHaveLength(1);
    const request = calls.posted[0];
    expect(request).toMatchObject({ method: "POST", url: "https://zendrik.com/api/desktop/support/reports", timeoutSecs: 30 });
    const sent = JSON.parse(request.body) as { message: string; email: string; full_name: string };
    expect(sent.message).toBe(`${subject}\n\n${body}`);
    expect(sent.email).toBe("ada@example.test");
    expect(sent.full_name).toHaveLength(200);
    expect(calls.notices).toEqual([[REPORT_TEXTS.sentTitle, REPORT_TEXTS.sentText]]);
    expect(sentMark("run-7")).toBe("/logs/reports/run-run-7.txt");
  });

  test.each([
    ["no e-mail: saved only, with the advice", { email: null }, { kind: "saved" }, REPORT_TEXTS.savedTitle, "/logs/reports/run-run-7.txt"],
    ["the support endpoint refuses: saved only", { status: 502 }, { kind: "saved" }, REPORT_TEXTS.savedTitle, "/logs/reports/run-run-7.txt"],
    ["saving fails but the post goes through", { saved: new Error("Log directory unavailable") }, { kind: "sent", path: null }, REPORT_TEXTS.sentTitle, true],
    ["both fail: the report failed and nothing is remembered", { saved: new Error("x"), status: new Error("сервер не ответил вовремя") }, { kind: "failed" }, null, null],
  ] as const)("%s", async (_, options, outcome, notice, mark) => {
    const { d, calls } = deps(options);
    expect(await sendRunReport(run, d)).toMatchObject(outcome);
    expect(calls.notices.map(([title]) => title)).toEqual(notice ? [notice] : []);
    if (notice === REPORT_TEXTS.savedTitle) expect(calls.notices[0][1]).toBe(`${REPORT_TEXTS.savedAdvice} /logs/reports/run-run-7.txt`);
    expect(sentMark("run-7")).toBe(mark);
  });

  test("the post never follows a redirect: a 302 is no delivery, the report is kept on the computer and the status named", async () => {
    const warnings: unknown[][] = [];
    const warn = console.warn;
    console.warn = (...args: unknown[]) => warnings.push(args);
    try {
      const { d, calls } = deps({ status: 302 });
      expect(await sendRunReport(run, d)).toEqual({ kind: "saved", path: "/logs/reports/run-run-7.txt" });
      expect(calls.posted.map((request) => request.followRedirects)).toEqual([false]);
      expect(calls.notices.map(([title]) => title)).toEqual([REPORT_TEXTS.savedTitle]);
      expect(sentMark("run-7")).toBe("/logs/reports/run-run-7.txt");
      expect(String(warnings[0]?.[0])).toContain("302");
    } finally {
      console.warn = warn;
    }
  });

  test("a stored report is reused as it was saved; a long one is cut to 20,000 characters in the post", async () => {
    const stored = `[Zendrik 0.0.15] model_error — openai gpt-4o\n\n${"x".repeat(30_000)}`;
    const { d, calls } = deps({ stored });
    await sendRunReport(run, d);
    expect(calls.saved[0]).toEqual(["run-7", "[Zendrik 0.0.15] model_error — openai gpt-4o", "x".repeat(30_000)]);
    expect((JSON.parse(calls.posted[0].body) as { message: string }).message).toHaveLength(20_000);
  });
});

test("the support endpoint is an https page of the maker's site", () => {
  expect(new URL(SUPPORT_REPORT_URL).protocol).toBe("https:");
  expect(isMakerSite(SUPPORT_REPORT_URL)).toBe(true);
});

describe("the runs remembered as reported", () => {
  test("keep 200, the oldest dropped first; marking a run again moves it to the newest", () => {
    for (let i = 0; i < SENT_LIMIT + 5; i += 1) markSent(`run-${i}`, i % 2 === 0 ? `/r/${i}` : true);
    expect(sentMark("run-0")).toBeNull();
    expect(sentMark("run-4")).toBeNull();
    expect(sentMark("run-5")).toBe(true);
    expect(sentMark("run-204")).toBe("/r/204");
    markSent("run-5", "/again");
    markSent("run-new", true);
    expect(sentMark("run-5")).toBe("/again");
    expect(sentMark("run-6")).toBeNull();
    const stored = JSON.parse(localStorage.getItem(STORAGE_KEYS.errorReportsSent)!) as Record<string, unknown>;
    expect(Object.keys(stored)).toHaveLength(SENT_LIMIT);
    expect(Object.keys(stored).slice(-2)).toEqual(["run-5", "run-new"]);
  });
});
