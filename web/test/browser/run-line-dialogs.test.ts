// The result storage and background process dialogs of a run, mounted into
// the built page by the product's own module, against a fake engine that
// keeps a result store and a run's jobs: the store's figures, archiving,
// doubling the quota twice up to its maximum, pinning and unpinning, an
// engine refusal; the jobs with their states and ready address, output
// read page by page, a job stopped, the history quota raised up to its
// maximum, and a run without jobs; no CSP violation.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, distDir, until, WAIT_MS, type FakePage } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

// A wide bound for conditions on a busy machine.
const MODULE = (() => {
  const manifest = JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"));
  return manifest["src/chat/run-line/index.ts"].file as string;
})();

type Any = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
const MIB = 1024 * 1024;

// The fake engine's answers: `state` is kept in the page and changed by
// the commands, as the engine would change its store.
type Fake = "storage" | "jobs" | "no-jobs";

async function openDialog(fake: Fake): Promise<FakePage> {
  const p = await harness.open("", { state: { step: "workspace", user: { id: "u-run-line", email: "r@example.com" } } });
  await p.page.evaluate(`import(${JSON.stringify(`./${MODULE}`)}).then((m) => { window.__mod = m; })`);
  await p.page.evaluate(
    ([fake, MIB]) => {
      const w = window as unknown as Any;
      const calls: unknown[][] = [];
      w.__calls = calls;
      const pool = (used: number, limit: number, blocks: number, blockLimit: number) => ({ usedBytes: used, limitBytes: limit, usedBlocks: blocks, limitBlocks: blockLimit });
      const store = { version: 1, primary: pool(5 * MIB + 1, 64 * MIB, 30, 1024), archive: pool(0, 256 * MIB, 0, 4096), reservedBytes: 2 * MIB, pinnedRuns: ["r-other"] };
      const jobs: Any[] =
        fake === "jobs"
          ? [
              { jobId: "r-1:call-1", command: "npm run dev", state: "running", mode: "server", ready: true, url: "http://127.0.0.1:5173/" },
              { jobId: "r-1:call-2", command: "sleep 30", state: "running", mode: "command", ready: false, url: null },
              { jobId: "r-1:call-3", command: "make check", state: "succeeded", mode: "command", url: null },
            ]
          : [];
      const quota = { records: 250, limit: 256, maximum: 512 };
      const output = "первая часть|вторая часть";
      const fail = (code: string) => Object.assign(new Error(`Kernel: ${code}`), { code });
      let archiveFails = true;
      const answers: Record<string, (fields: Any) => unknown> = {
        ResultStorage: () => structuredClone(store),
        ArchiveResults: () => {
          // The first try meets a damaged archive; the second moves the finished results.
          if (archiveFails) {
            archiveFails = false;
            throw fail("result_archive_corrupt");
          }
          store.archive = pool(4 * MIB + 1, store.archive.limitBytes, 26, store.archive.limitBlocks);
          store.primary = pool(MIB, store.primary.limitBytes, 4, store.primary.limitBlocks);
          return { archived: ["r-0"], kept: [] };
        },
        IncreaseResultQuota: () => {
          if (store.primary.limitBytes >= 256 * MIB) throw fail("result_quota_maximum");
          store.primary = pool(store.primary.usedBytes, store.primary.limitBytes * 2, store.primary.usedBlocks, store.primary.limitBlocks * 2);
          return structuredClone(store);
        },
        PinResults: (fields) => {
          store.pinnedRuns = store.pinnedRuns.filter((id) => id !== fields.runId).concat(fields.pinned ? [fields.runId] : []);
          return { runId: fields.runId, pinned: fields.pinned };
        },
        Jobs: () => ({ jobs: structuredClone(jobs), quota: { ...quota } }),
        IncreaseJobQuota: () => {
          quota.limit = Math.min(quota.limit * 2, quota.maximum);
          return { jobs: structuredClone(jobs), quota: { ...quota } };
        },
        JobOutput: (fields) => {
          if (fields.jobId === "r-1:call-3") return { hasMore: false, jobId: fields.jobId, nextOffset: 0, offset: 0, text: "" };
          const [offset, cut] = [fields.offset as number, output.indexOf("|") + 1];
          const end = offset < cut ? cut : output.length;
          return { hasMore: end < output.length, jobId: fields.jobId, nextOffset: end, offset, text: output.slice(offset, end) };
        },
        CancelJob: (fields) => {
          const job = jobs.find((j) => j.jobId === fields.jobId)!;
          job.state = "cancelled";
          return structuredClone(job);
        },
      };
      // The run's id is the engine's to add; the fake keeps it for the pins.
      const action = async (command: string, fields: Any = {}) => {
        calls.push([command, fields]);
        return answers[command]({ ...fields, runId: "r-1" });
      };
      const host = document.createElement("div");
      host.id = "run-line-host";
      document.body.append(host);
      const dialog = fake === "storage" ? w.__mod.StorageDialog : w.__mod.JobsDialog;
      w.__mod.mountRunLine(host, dialog, { action, runId: "r-1", onClose() {} });
    },
    [fake, MIB] as const,
  );
  return p;
}

const calls = (p: FakePage) => p.page.evaluate(() => (window as unknown as Any).__calls as [string, Any][]);
const dialogText = (p: FakePage) => p.page.getByRole("dialog").innerText();
const waitText = (p: FakePage, text: string) => until(async () => (await dialogText(p)).includes(text), text, WAIT_MS);
const button = (p: FakePage, name: string) => p.page.getByRole("dialog").getByRole("button", { name, exact: true });
// Digit groups as the page writes them, joined by a no-break space.
const nb = (text: string) => text.replace(/(?<=\d) (?=\d{3}\b)/g, "\u00a0");

describe("result storage", () => {
  test("shows the figures, archives after a refusal, doubles the quota twice up to its maximum", async () => {
    const p = await openDialog("storage");
    await waitText(p, nb("6 / 64 MiB · 30 / 1 024 блоков"));
    const text = await dialogText(p);
    expect(text).toContain(nb("6 / 64 MiB · 30 / 1 024 блоков"));
    expect(text).toContain(nb("0 / 256 MiB · 0 / 4 096 блоков"));
    expect(text).toContain("2 MiB");
    expect(text).toContain("Активные задачи, неизвестные действия и закреплённые результаты защищены. Файлы проекта не очищаются.");
    expect(text).toContain("Архив остаётся доступным для чтения.");

    await button(p, "Архивировать завершённые результаты").click();
    await waitText(p, "Архив результата повреждён.");
    await button(p, "Архивировать завершённые результаты").click();
    await waitText(p, nb("5 / 256 MiB · 26 / 4 096 блоков"));
    expect(await dialogText(p)).toContain(nb("1 / 64 MiB · 4 / 1 024 блоков"));
    expect(await dialogText(p)).not.toContain("Архив результата повреждён.");

    await button(p, "Увеличить квоту вдвое").click();
    await waitText(p, nb("1 / 128 MiB · 4 / 2 048 блоков"));
    await button(p, "Увеличить квоту вдвое").click();
    await waitText(p, nb("1 / 256 MiB · 4 / 4 096 блоков"));
    await button(p, "Увеличить квоту вдвое").click();
    await waitText(p, "Квота хранилища уже максимальная.");
    // The quota goes to the scope's store: no run, no fields.
    expect((await calls(p)).filter(([c]) => c === "IncreaseResultQuota")).toEqual([["IncreaseResultQuota", {}], ["IncreaseResultQuota", {}], ["IncreaseResultQuota", {}]]);
    p.assertClean();
  });

  test("pins this run's results and takes the pin off again, as the store lists its pins", async () => {
    const p = await openDialog("storage");
    await waitText(p, "Основное хранилище");
    const pin = button(p, "Закрепить результаты этой задачи");
    const unpin = button(p, "Снять закрепление");
    // Another run's pin does not count for this one.
    await until(async () => (await unpin.isDisabled()) && (await pin.isEnabled()), "not pinned", WAIT_MS);
    await pin.click();
    await until(async () => (await pin.isDisabled()) && (await unpin.isEnabled()), "pinned", WAIT_MS);
    await unpin.click();
    await until(async () => (await unpin.isDisabled()) && (await pin.isEnabled()), "unpinned", WAIT_MS);
    expect((await calls(p)).filter(([c]) => c === "PinResults")).toEqual([["PinResults", { pinned: true }], ["PinResults", { pinned: false }]]);
    p.assertClean();
  });
});

describe("background processes", () => {
  test("lists the jobs, reads output page by page, stops a running one", async () => {
    const p = await openDialog("jobs");
    await waitText(p, "npm run dev");
    const job = (id: string) => p.page.locator(`[data-job-id="${id}"]`);
    expect(await job("r-1:call-1").innerText()).toContain("Работает");
    expect(await job("r-1:call-1").innerText()).toContain("Готов по адресу http://127.0.0.1:5173/");
    expect(await job("r-1:call-2").innerText()).not.toContain("Готов по адресу");
    expect(await job("r-1:call-3").innerText()).toContain("Завершён");
    expect(await job("r-1:call-3").getByRole("button", { name: "Остановить процесс" }).count()).toBe(0);
    expect(await dialogText(p)).toContain("Закрытие окна не прерывает работу.");

    await job("r-1:call-1").getByRole("button", { name: "Прочитать вывод" }).click();
    await until(async () => (await job("r-1:call-1").innerText()).includes("первая часть|"), "the first page", WAIT_MS);
    await job("r-1:call-1").getByRole("button", { name: "Прочитать дальше" }).click();
    await until(async () => (await job("r-1:call-1").innerText()).includes("первая часть|вторая часть"), "the second page", WAIT_MS);
    expect(await job("r-1:call-1").getByRole("button", { name: "Прочитать дальше" }).count()).toBe(0);
    const cut = "первая часть|".length;
    expect((await calls(p)).filter(([c]) => c === "JobOutput")).toEqual([
      ["JobOutput", { jobId: "r-1:call-1", offset: 0 }],
      ["JobOutput", { jobId: "r-1:call-1", offset: cut }],
    ]);

    await job("r-1:call-3").getByRole("button", { name: "Прочитать вывод" }).click();
    await until(async () => (await job("r-1:call-3").innerText()).includes("Вывода пока нет."), "no output", WAIT_MS);

    await job("r-1:call-2").getByRole("button", { name: "Остановить процесс" }).click();
    await until(async () => (await job("r-1:call-2").innerText()).includes("Процесс остановлен."), "the job stopped", WAIT_MS);
    expect(await job("r-1:call-2").innerText()).toContain("Остановлен");
    expect(await job("r-1:call-2").getByRole("button", { name: "Остановить процесс" }).count()).toBe(0);
    expect((await calls(p)).filter(([c]) => c === "CancelJob")).toEqual([["CancelJob", { jobId: "r-1:call-2" }]]);
    p.assertClean();
  });

  test("raises the history quota until its maximum; refreshes the states", async () => {
    const p = await openDialog("jobs");
    await waitText(p, "История процессов: 250 / 256");
    const raise = button(p, "Увеличить квоту истории вдвое");
    await raise.click();
    await waitText(p, "История процессов: 250 / 512");
    await until(() => raise.isDisabled(), "the quota at its maximum", WAIT_MS);
    await button(p, "Обновить состояние").click();
    await until(async () => (await calls(p)).filter(([c]) => c === "Jobs").length === 2, "a second list", WAIT_MS);
    p.assertClean();
  });

  test("a run without jobs says so", async () => {
    const p = await openDialog("no-jobs");
    await waitText(p, "У этой задачи нет фоновых процессов.");
    p.assertClean();
  });
});
