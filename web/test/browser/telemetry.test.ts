// Usage telemetry against the fake shell under the page clock: the first
// batch 8 s after start with the context, batches of 100 with exactly the
// answered events removed, a failed send kept for the next, local-only mode
// emptying the queue while a send is held, setup's skip sending at once,
// page errors counted, a new day's "app_open", and one "first_answer" for
// the installation however many accounts answer.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, WORKSPACE, type FakePage, type Handler, type PageOptions } from "./harness";
import { KernelRoute, cannedModel } from "./kernel-route";
import { storeHandlers, WAIT_MS } from "./kernel-page";
import { USER } from "./signed-in";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const QUEUE = "zendrik-desktop.telemetry.queue";
const COUNTERS = "zendrik-desktop.telemetry.counters";
const HALF_HOUR = 30 * 60 * 1000;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const MACHINE = { totalBytes: 32 * 1024 ** 3, platform: "linux", osVersion: "12", cpuName: "Intel(R) Core(TM) i7", unified: false, gpu: { vendor: "nvidia", name: "NVIDIA" } };

interface SentEvent {
  name: string;
  at: string;
  props: Record<string, unknown>;
}
interface Payload {
  install_id: string;
  context: Record<string, unknown>;
  events: SentEvent[];
}

// The native sender, scripted: answers, fails, or holds each call until
// released.
class Sender {
  payloads: Payload[] = [];
  mode: "answer" | "fail" | "hold" = "answer";
  private held: (() => void)[] = [];
  readonly handler: Handler = (args) => {
    this.payloads.push(args.payload as Payload);
    if (this.mode === "fail") throw "network:Нет соединения с сервером. Проверьте интернет.";
    if (this.mode === "hold") return new Promise((resolve) => this.held.push(() => resolve(null)));
    return null;
  };
  release(): void {
    for (const answer of this.held.splice(0)) answer();
  }
  names(at: number): string[] {
    return this.payloads[at].events.map((e) => e.name);
  }
}

const readStored = (p: FakePage, key: string) => p.page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null"), key);
const queued = async (p: FakePage) => ((await readStored(p, QUEUE)) ?? []) as { id: string; name: string }[];

// Under the paused page clock the page's timers run only when the test
// moves it.
async function advanceUntil(p: FakePage, check: () => boolean | Promise<boolean>, what: string): Promise<void> {
  await until(async () => {
    await p.page.clock.runFor(20);
    return check();
  }, what);
}

// The schedule runs on the paused page clock, so the real time a busy
// machine takes between two steps never counts towards a send. A test that
// drives the interface lets the clock flow instead (screens shown from their
// own chunks wait on page timers) and holds whatever real time it takes.
async function openWithSender(sender: Sender, options: PageOptions = WORKSPACE, clock: "paused" | true = "paused"): Promise<FakePage> {
  const p = await harness.open("", {
    ...options,
    clock,
    handlers: {
      desktop_settings_get: () => ({}),
      machine_memory: () => MACHINE,
      "plugin:app|version": () => "1.4.2",
      telemetry_send: sender.handler,
      ...options.handlers,
    },
  });
  // The client reads the machine at its start, just before its schedule.
  await advanceUntil(p, () => p.callsOf("machine_memory").length > 0, "the client's start");
  return p;
}

async function fillQueue(p: FakePage, count: number): Promise<void> {
  await p.page.evaluate(
    ([key, n]) => {
      const events = Array.from({ length: n }, (_, i) => ({ id: `seeded-${i}`, name: "setup_step", at: new Date().toISOString(), props: { index: i } }));
      localStorage.setItem(key, JSON.stringify([...JSON.parse(localStorage.getItem(key) ?? "[]"), ...events]));
    },
    [QUEUE, count] as const,
  );
}

describe("telemetry", () => {
  test("nothing before 8 s, then one batch with app_open, the views and the context; 250 events go as 100, 100, 50, each removed once answered", async () => {
    const sender = new Sender();
    const p = await openWithSender(sender);
    await p.page.clock.runFor(7_000);
    expect(sender.payloads).toEqual([]);
    await p.page.clock.runFor(1_500);
    await until(() => sender.payloads.length === 1, "the first batch");
    const [first] = sender.payloads;
    expect(first.install_id).toMatch(UUID);
    expect(first.context).toMatchObject({ app_version: "1.4.2", channel: "stable", os: "linux", os_version: "12", chip: "nvidia", ram_gb: 32 });
    expect(first.context.arch).toBeUndefined();
    expect(typeof first.context.timezone).toBe("string");
    expect(sender.names(0)).toEqual(["app_open", "usage"]);
    // The workspace's runtime start found no runtime here: counted too.
    expect(first.events[1].props).toEqual({ views: { chat: 1 }, errors: { runtime_start: 1 } });
    await until(async () => (await queued(p)).length === 0, "the answered batch removed");

    sender.mode = "hold";
    await fillQueue(p, 250);
    await p.page.clock.runFor(HALF_HOUR);
    for (const [call, size, left] of [
      [1, 100, 250],
      [2, 100, 150],
      [3, 50, 50],
    ] as const) {
      await until(() => sender.payloads.length === call + 1, `batch ${call}`);
      expect(sender.payloads[call].events).toHaveLength(size);
      expect((await queued(p)).length).toBe(left);
      sender.release();
    }
    await until(async () => (await queued(p)).length === 0, "the last batch removed");
    const sentIndexes = sender.payloads.slice(1).flatMap((payload) => payload.events.map((e) => e.props.index));
    expect(sentIndexes).toEqual(Array.from({ length: 250 }, (_, i) => i));
    expect(sender.payloads.every((payload) => payload.install_id === first.install_id)).toBe(true);
    p.assertClean();
    await p.context.close();
  });

  test("a failed send keeps every event and the next delivers them unchanged; page errors and a new day are counted", async () => {
    const sender = new Sender();
    const p = await openWithSender(sender);
    await p.page.clock.runFor(8_500);
    await until(() => sender.payloads.length === 1, "the first batch");

    sender.mode = "fail";
    // A listener's exception is reported as uncaught (a timer's would run
    // inside the fake clock, which keeps it).
    await p.page.evaluate(() => {
      const target = new EventTarget();
      target.addEventListener("go", () => {
        throw new Error("boom");
      });
      target.dispatchEvent(new Event("go"));
      void Promise.reject(new Error("lost"));
    });
    await advanceUntil(p, async () => Object.keys((await readStored(p, COUNTERS))?.errors ?? {}).length === 2, "the error and the rejection counted");
    expect((await readStored(p, COUNTERS)).errors).toEqual({ ui_exception: 1, ui_rejection: 1 });
    await fillQueue(p, 3);
    await p.page.clock.runFor(HALF_HOUR);
    await until(() => sender.payloads.length === 2, "the failing send");
    const failed = sender.payloads[1].events;
    expect(failed.map((e) => e.name)).toEqual(["setup_step", "setup_step", "setup_step", "usage"]);
    expect(failed[3].props).toEqual({ errors: { ui_exception: 1, ui_rejection: 1 } });
    await until(async () => (await queued(p)).length === 4, "the events kept");

    sender.mode = "answer";
    await p.page.clock.runFor(HALF_HOUR);
    await until(() => sender.payloads.length === 3, "the next send");
    expect(sender.payloads[2].events).toEqual(failed);
    await until(async () => (await queued(p)).length === 0, "the delivered events removed");

    // The next calendar day: its first send opens with a new "app_open".
    const now = await p.page.evaluate(() => Date.now());
    await p.page.clock.setSystemTime(now + 24 * 60 * 60 * 1000);
    await p.page.clock.runFor(HALF_HOUR);
    await until(() => sender.payloads.length === 4, "the next day's send");
    expect(sender.names(3)).toEqual(["app_open"]);
    expect(sender.names(0)[0]).toBe("app_open");
    p.assertClean(/^(boom|lost)$/);
    await p.context.close();
  });

  test("local-only mode switched on while a send is held empties the queue; nothing comes back and nothing is sent after", async () => {
    const sender = new Sender();
    sender.mode = "hold";
    const p = await openWithSender(sender, WORKSPACE, true);
    await fillQueue(p, 150);
    await p.page.clock.runFor(8_500);
    await until(() => sender.payloads.length === 1, "the held batch");
    await p.page.locator('.sidebar [data-view="settings"]').click();
    await p.page.locator('.settings-view__sections [data-section="capabilities"]').click();
    const localOnly = p.page.locator(".settings-row", { has: p.page.getByText("Только на этом устройстве", { exact: true }) }).getByRole("switch");
    await localOnly.click();
    await advanceUntil(p, async () => (await queued(p)).length === 0, "the queue emptied");
    expect(await readStored(p, COUNTERS)).toEqual({});
    sender.release();
    await p.page.clock.runFor(20);
    // The views shown meanwhile and errors are not counted any more.
    await p.page.evaluate(() => void Promise.reject(new Error("lost")));
    await p.page.clock.runFor(2 * HALF_HOUR);
    expect(await queued(p)).toEqual([]);
    expect(await readStored(p, COUNTERS)).toEqual({});
    expect(sender.payloads).toHaveLength(1);
    p.assertClean(/^lost$/);
    await p.context.close();
  });

  test("skipping setup sends at once, the sign-in screens shown among the events", async () => {
    const sender = new Sender();
    const p = await openWithSender(sender, {
      state: { step: "welcome" },
      handlers: {
        auth_email_start: () => ({ ttl: 600 }),
        auth_email_confirm: () => ({
          status: "ok",
          provider: "email",
          user: { id: "u-7", email: "ada@example.test", name: "Ada" },
          token: { access_token: "a", refreshable: false, expires_at: Math.floor(Date.now() / 1000) + 3600 },
        }),
      },
    }, true);
    await p.page.getByRole("button", { name: "Начать", exact: true }).click();
    const email = p.page.getByLabel("Введите почту");
    await email.fill("ada@example.test");
    await email.press("Enter");
    const code = p.page.getByLabel("Код из письма");
    await code.fill("123456");
    await code.press("Enter");
    const skip = p.page.getByRole("button", { name: "Пропустить настройку", exact: true });
    await skip.waitFor();
    // The screens took real time, on a busy machine maybe past the first
    // scheduled send; from here the clock stands still, so a send that
    // carries the skip's event can only come from the skip.
    const pageNow = await p.page.evaluate(() => Date.now());
    await p.page.clock.pauseAt(pageNow + 1_000);
    await skip.click();
    const carriesSkip = (payload: Payload) => payload.events.some((e) => e.name === "setup_closed");
    await until(() => sender.payloads.some(carriesSkip), "the send on the skip");
    const sent = sender.payloads.flatMap((payload) => payload.events);
    expect(sent.map((e) => e.name).slice(0, 4)).toEqual(["app_open", "auth_view", "auth_view", "signed_in"]);
    expect(sent.filter((e) => e.name === "auth_view").map((e) => e.props.screen)).toEqual(["welcome", "signin"]);
    p.assertClean();
    await p.context.close();
  });
});

describe("first answer", () => {
  test("queued once for the installation, however many accounts answer", async () => {
    const route = await KernelRoute.start({ natives: cannedModel([{ text: "Первый ответ" }, { text: "Второй ответ" }]) });
    const sender = new Sender();
    sender.mode = "fail";
    try {
      const p = await harness.open("", {
        state: { step: "workspace", user: USER },
        handlers: { ...storeHandlers, ...route.handlers(), machine_memory: () => MACHINE, telemetry_send: sender.handler },
        beforeLoad: (page) => page.addInitScript(() => localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify("api:m"))),
      });
      const answer = async (text: string, reply: string) => {
        await p.page.getByRole("button", { name: "Новый чат" }).click();
        const field = p.page.getByRole("textbox", { name: "Сообщение" });
        await field.waitFor({ timeout: WAIT_MS });
        await field.fill(text);
        await field.press("Enter");
        await p.page.locator(".chat-message--assistant", { hasText: reply }).waitFor({ timeout: WAIT_MS });
      };
      const firstAnswers = async () => (await queued(p)).filter((e) => e.name === "first_answer") as unknown as SentEvent[];
      await answer("Привет", "Первый ответ");
      await until(async () => (await firstAnswers()).length === 1, "the first answer queued");
      // Another account of the same installation answers too.
      await p.page.evaluate((user) => {
        localStorage.setItem("zendrik_desktop_state", JSON.stringify({ step: "workspace", mode: "normal", user, authSession: null }));
      }, { ...USER, id: "u-2", email: "grace@example.test" });
      await p.page.reload();
      await answer("Ещё", "Второй ответ");
      // Both answers counted, in the counters or in a usage event kept queued.
      const messagesCounted = async () =>
        (((await readStored(p, COUNTERS)) ?? {}).messages ?? 0) +
        ((await queued(p)) as unknown as SentEvent[])
          .filter((e) => e.name === "usage")
          .reduce((sum, e) => sum + (Number(e.props.messages) || 0), 0);
      await until(async () => (await messagesCounted()) === 2, "both answers counted");
      const kept = await firstAnswers();
      const sent = sender.payloads.flatMap((payload) => payload.events).filter((e) => e.name === "first_answer");
      // A failed send keeps it queued: it is in the queue, once.
      expect(kept).toHaveLength(1);
      expect(kept[0].props).toEqual({ seconds: expect.any(Number), provider: "cloud" });
      expect(sent.every((e) => JSON.stringify(e.props) === JSON.stringify(kept[0].props))).toBe(true);
      expect(await readStored(p, "zendrik-desktop.telemetry.once")).toEqual({ first_answer: true });
      p.assertClean();
      await p.context.close();
    } finally {
      await route.stop();
    }
  });
});
