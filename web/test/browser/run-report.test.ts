// The run error report in the open chat, on the engine-backed route: a run
// whose model cannot be reached fails, its reply offers the report, and the
// report is read from the run's logs, saved on the computer and posted to
// the support endpoint with the user's e-mail; the reply then says so, the
// run is remembered, and the failure raised one error notice.
import { afterAll, beforeAll, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage } from "./harness";
import { KernelRoute, cannedModel } from "./kernel-route";
import { storeHandlers, WAIT_MS } from "./kernel-page";
import { USER } from "./signed-in";

const harness = new BrowserHarness();
let route: KernelRoute;
let p: FakePage;
const PATH = "/fake-home/.local/share/zendrik/logs/reports/run.txt";

beforeAll(async () => {
  await harness.start();
  // No model answer: the run's first model step fails.
  route = await KernelRoute.start({ natives: cannedModel([]) });
  p = await harness.open("", {
    state: { step: "workspace", user: USER },
    handlers: {
      ...storeHandlers,
      ...route.handlers(),
      diagnostics_report_logs: () => ({ steps: "", relay: "", relayCorrelation: "unavailable", storedReport: null }),
      diagnostics_save_report: () => PATH,
      flow_http_request: () => ({ status: 200, body: "", headers: {}, url: "", truncated: false }),
      "plugin:app|version": () => "0.0.16",
    },
    beforeLoad: (page) => page.addInitScript(() => localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify("api:m"))),
  });
  await p.page.locator(".workspace").waitFor();
});
afterAll(async () => {
  await route.stop();
  await harness.stop();
});

test("a failed run's reply sends its report once: saved, posted with the user's e-mail, remembered", async () => {
  await p.page.getByRole("button", { name: "Новый чат" }).click();
  const field = p.page.getByRole("textbox", { name: "Сообщение" });
  await field.waitFor({ timeout: WAIT_MS });
  await field.fill("Привет");
  await field.press("Enter");

  const reply = p.page.locator(".chat-message--assistant");
  await reply.getByText(/Ошибка/).first().waitFor({ timeout: WAIT_MS });
  const button = reply.getByRole("button", { name: "Отправить отчёт об ошибке" });
  await button.click();
  await reply.getByText("Отчёт отправлен в поддержку.").waitFor({ timeout: WAIT_MS });

  const [logs] = p.callsOf("diagnostics_report_logs");
  const runId = String(logs.args.runId);
  expect(typeof logs.args.sinceMs).toBe("number");
  const [saved] = p.callsOf("diagnostics_save_report");
  expect(saved.args).toMatchObject({ runId });
  const subject = String(saved.args.subject);
  expect(subject).toMatch(/^\[Zendrik 0\.0\.16\] [a-z][a-z0-9_]* — /);
  expect(String(saved.args.body)).toContain(`Run ID: ${runId}\n`);
  const [posted] = p.callsOf("flow_http_request");
  expect(posted.args).toMatchObject({ methodName: "POST", timeoutSecs: 30, followRedirects: false });
  expect(new URL(String(posted.args.url)).protocol).toBe("https:");
  const message = JSON.parse(String(posted.args.body)) as { message: string; email: string; full_name: string };
  expect(message).toEqual({ message: `${subject}\n\n${saved.args.body}`, email: USER.email, full_name: USER.fullName });
  await p.page.getByText("Отчёт отправлен в поддержку").first().waitFor({ timeout: WAIT_MS });

  const sent = await p.page.evaluate(() => JSON.parse(localStorage.getItem("zendrik.errorReports.sent") ?? "{}"));
  expect(sent).toEqual({ [runId]: PATH });
  // The failure raised one error notice (errors are sent also under focus).
  const notices = await until(async () => {
    const record = await p.page.evaluate(() => JSON.parse(localStorage.getItem("zendrik-desktop.notifications.v1:u-1") ?? "{}"));
    return (record.items ?? []).length > 0 ? (record.items as { kind: string; title: string; body: string }[]) : null;
  }, "the error notice", WAIT_MS);
  expect(notices!.map((n) => [n.kind, n.title])).toEqual([["error", "Не удалось получить ответ"]]);
  expect(notices![0].body).toMatch(/^Ошибка: /);
  p.assertClean();
});
