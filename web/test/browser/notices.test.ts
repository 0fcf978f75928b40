// Response notifications in the page against the fake shell: a notice is
// raised through the page's notice event; the desktop notification goes out
// only while the window is not focused (an error also under focus), focus
// is looked at again right before sending, each key is raised once, and
// without permission the page only logs.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage, type Handler } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const GRANTED = "plugin:notification|is_permission_granted";
const REQUEST = "plugin:notification|request_permission";
const NOTIFY = "plugin:notification|notify";
const NO_PERMISSION_LOG = "[notifications] Enable Zendrik Desktop notifications in system settings.";
const USER = { id: "u-1", email: "ada@example.test" };

interface Opened extends FakePage {
  logs: string[];
  raise(kind: string, eventId: string): Promise<void>;
  focus(on: boolean): Promise<void>;
  notified(): string[];
  record(): Promise<{ items: { id: string; title: string; place: string }[] }>;
}

// A signed-in workspace whose window focus the test sets (the page asks
// document.hasFocus()).
async function open(handlers: Record<string, Handler>): Promise<Opened> {
  const p = await harness.open("", {
    state: { step: "workspace", user: USER },
    handlers: { [NOTIFY]: () => null, ...handlers },
    beforeLoad: (page) =>
      page.addInitScript(() => {
        const w = window as unknown as { __focused: boolean };
        w.__focused = false;
        document.hasFocus = () => w.__focused;
      }),
  });
  const logs: string[] = [];
  p.page.on("console", (message) => logs.push(message.text()));
  await p.page.locator(".workspace").waitFor();
  return Object.assign(p, {
    logs,
    raise: (kind: string, eventId: string) =>
      p.page.evaluate(
        ([k, e]) =>
          void window.dispatchEvent(
            new CustomEvent("zendrik:response-notice", { detail: { kind: k, chatId: "c1", eventId: e, title: `Чат ${e}`, body: `Готово ${e}` } }),
          ),
        [kind, eventId] as const,
      ),
    focus: (on: boolean) => p.page.evaluate((f) => void ((window as unknown as { __focused: boolean }).__focused = f), on),
    notified: () => p.callsOf(NOTIFY).map((c) => (c.args.options as { title: string }).title),
    record: () => p.page.evaluate(() => JSON.parse(localStorage.getItem("zendrik-desktop.notifications.v1:u-1") ?? "{}")),
  });
}

describe("response notifications", () => {
  test("sent while unfocused with title, body and sound; a key already raised is not sent again", async () => {
    const p = await open({ [GRANTED]: () => true });
    await p.raise("complete", "m1");
    await until(() => p.notified().length === 1, "the first notification");
    expect(p.callsOf(NOTIFY)[0].args).toEqual({ options: { title: "Чат m1", body: "Готово m1", sound: "Notification.wav" } });
    await p.raise("complete", "m1");
    await p.raise("complete", "m2");
    await until(() => p.notified().length === 2, "the second key's notification");
    expect(p.notified()).toEqual(["Чат m1", "Чат m2"]);
    expect((await p.record()).items.map((i) => i.id)).toEqual(["complete:c1:m2", "complete:c1:m1"]);
    p.assertClean();
    await p.context.close();
  });

  test("under focus only errors are sent; the in-app record keeps them all, titled by kind", async () => {
    const p = await open({ [GRANTED]: () => true });
    await p.focus(true);
    for (const kind of ["complete", "permission", "question", "error"]) await p.raise(kind, kind);
    await until(() => p.notified().length === 1, "the error's notification");
    await until(async () => (await p.record()).items?.length === 4, "four notices recorded");
    expect((await p.record()).items.map((i) => [i.title, i.place])).toEqual([
      ["Не удалось получить ответ", "Чат error"],
      ["Вопрос агента", "Чат question"],
      ["Нужно ваше разрешение", "Чат permission"],
      ["Ответ готов", "Чат complete"],
    ]);
    await p.focus(false);
    await p.raise("complete", "later");
    await until(() => p.notified().length === 2, "the unfocused one");
    expect(p.notified()).toEqual(["Чат error", "Чат later"]);
    p.assertClean();
    await p.context.close();
  });

  test("focus gained while the permission is being checked stops the notification", async () => {
    let answer: (granted: boolean) => void = () => {};
    const p = await open({ [GRANTED]: () => new Promise<boolean>((r) => (answer = r)) });
    await until(() => p.callsOf(GRANTED).length === 1, "the permission check");
    await p.raise("complete", "m1");
    await until(async () => (await p.record()).items?.length === 1, "the notice recorded");
    await p.focus(true);
    answer(true);
    await p.raise("error", "e1");
    await until(() => p.notified().length === 1, "the error's notification");
    expect(p.notified()).toEqual(["Чат e1"]);
    p.assertClean();
    await p.context.close();
  });

  test("without permission the page asks once, then only logs; nothing shows", async () => {
    const p = await open({ [GRANTED]: () => false, [REQUEST]: () => "denied" });
    await p.raise("complete", "m1");
    await until(() => p.logs.includes(NO_PERMISSION_LOG), "the log line");
    await p.raise("error", "e1");
    await until(() => p.logs.filter((l) => l === NO_PERMISSION_LOG).length === 2, "the second log line");
    expect(p.callsOf(NOTIFY)).toEqual([]);
    expect(p.calls.filter((c) => c.cmd === GRANTED || c.cmd === REQUEST).map((c) => c.cmd)).toEqual([GRANTED, REQUEST]);
    expect(await p.page.locator(".toast").count()).toBe(0);
    p.assertClean();
    await p.context.close();
  });
});
