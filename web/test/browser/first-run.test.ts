// First run against the fake shell: welcome, the e-mail sign-in with its
// code and second factor, setup and its skip, and who goes through setup;
// then the browser sign-in's waiting state, cancel and failures.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage, type Handler } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const EMAIL = "ada@example.test";
const USER = { id: "u-1", email: EMAIL, name: "Ada Lovelace" };
const signedIn = () => ({
  status: "ok",
  provider: "email",
  user: USER,
  token: { access_token: "secret-access", refreshable: true, expires_at: Math.floor(Date.now() / 1000) + 3600 },
});

const step = (p: FakePage) => p.page.locator(".app-step").getAttribute("data-step");
const modes = (p: FakePage) => p.callsOf("window_set_mode").map((c) => c.args.mode);
const button = (p: FakePage, name: string) => p.page.getByRole("button", { name, exact: true });
const toasts = (p: FakePage) =>
  p.page.evaluate(() =>
    [...document.querySelectorAll(".toast")].map((t) => [t.className, t.querySelector("strong")?.textContent, t.querySelector("p")?.textContent]),
  );

async function waitStep(p: FakePage, name: string): Promise<void> {
  await until(async () => (await step(p)) === name, `step ${name}, on ${await step(p)}`);
}

// Welcome → e-mail → code → (second factor) → signed in.
async function signInByEmail(p: FakePage, mfa: boolean): Promise<void> {
  await waitStep(p, "welcome");
  await button(p, "Начать").click();
  await waitStep(p, "signin");
  const email = p.page.getByLabel("Введите почту");
  await until(() => email.evaluate((e) => e === document.activeElement), "the e-mail field focused");
  await email.fill(EMAIL);
  await email.press("Enter");
  const code = p.page.getByLabel("Код из письма");
  await code.waitFor();
  expect(await p.page.locator(".auth-screen__notice").innerText()).toBe(`Код отправлен на ${EMAIL}. Он действует 10 минут.`);
  await code.fill("12345");
  expect(await button(p, "Подтвердить").isDisabled()).toBe(true);
  await code.fill("123456 ");
  expect(await button(p, "Подтвердить").isDisabled()).toBe(false);
  await code.press("Enter");
  if (mfa) {
    const second = p.page.getByLabel("Код двухфакторной проверки");
    await second.waitFor();
    await second.fill("654321");
    await second.press("Enter");
  }
}

function emailHandlers(mfa: boolean): Record<string, Handler> {
  return {
    auth_email_start: () => ({ ttl: 600 }),
    auth_email_confirm: (args) => {
      const payload = args.payload as Record<string, unknown>;
      if (mfa && payload.mfaCode === undefined) return { status: "mfa_required" };
      return signedIn();
    },
  };
}

describe("first run", () => {
  test("welcome → e-mail code → second factor → setup → skip on the third page → workspace; the same account later skips setup", async () => {
    const p = await harness.open("", { handlers: emailHandlers(true) });
    await signInByEmail(p, true);
    await waitStep(p, "setup");
    expect(p.callsOf("auth_email_confirm").map((c) => c.args.payload)).toEqual([
      { email: EMAIL, code: "123456" },
      { email: EMAIL, code: "123456", mfaCode: "654321" },
    ]);
    // The token lives in the secure store for the account, never in page storage.
    expect(JSON.parse(p.secrets.get("u-1\nauth.session")!).access_token).toBe("secret-access");
    const stored = await p.page.evaluate(() => JSON.stringify({ ...localStorage }));
    expect(stored).not.toContain("secret-access");

    await p.page.getByRole("heading", { name: "Выберите оформление" }).waitFor();
    await button(p, "Продолжить").click();
    await p.page.getByRole("heading", { name: "Как к вам обращаться?" }).waitFor();
    expect(await p.page.getByLabel("Имя").inputValue()).toBe("Ada");
    await button(p, "Продолжить").click();
    await p.page.getByRole("heading", { name: "Чем вы занимаетесь?" }).waitFor();
    await button(p, "Пропустить настройку").click();
    await waitStep(p, "workspace");
    await p.page.locator(".workspace").waitFor();
    expect(modes(p)).toEqual(["welcome", "signin", "setup", "workspace"]);
    const setup = await p.page.evaluate(() => JSON.parse(localStorage.getItem("zendrik-desktop.setup.v1") ?? "{}"));
    expect(Object.keys(setup)).toEqual(["u-1"]);

    // Signed out (the stored record gone), the same account signs in again.
    await p.page.evaluate(() => localStorage.removeItem("zendrik_desktop_state"));
    await p.page.reload();
    await signInByEmail(p, true);
    await waitStep(p, "workspace");
    p.assertClean();
    await p.context.close();
  });

  test("an account with chats goes straight to the workspace", async () => {
    const p = await harness.open("", {
      handlers: emailHandlers(false),
      beforeLoad: (page) =>
        page.addInitScript(() =>
          localStorage.setItem(
            "zendrik_desktop_chat_sessions_v1:u-1",
            JSON.stringify({ activeChatId: "c1", sessions: [{ id: "c1" }] }),
          ),
        ),
    });
    await signInByEmail(p, false);
    await waitStep(p, "workspace");
    expect(modes(p)).not.toContain("setup");
    p.assertClean();
    await p.context.close();
  });

  test("a stored setup step without a session opens the welcome page", async () => {
    const p = await harness.open("", { state: { step: "setup", user: USER } });
    await waitStep(p, "welcome");
    expect(await p.page.locator(".welcome h1").innerText()).toBe("Zendrik для Linux");
    expect(modes(p)).toEqual(["welcome"]);
    p.assertClean();
    await p.context.close();
  });

  test("setup: Enter in the name field moves on, Enter on Назад only goes back; the name is saved on leaving", async () => {
    const p = await harness.open("", {
      handlers: { ...emailHandlers(false), account_api_request: () => ({}) },
    });
    await signInByEmail(p, false);
    await p.page.getByRole("heading", { name: "Выберите оформление" }).waitFor();
    await p.page.keyboard.press("Enter");
    const name = p.page.getByLabel("Имя");
    await name.waitFor();
    await name.fill("Ада");
    await name.press("Enter");
    await p.page.getByRole("heading", { name: "Чем вы занимаетесь?" }).waitFor();
    const saved = p.callsOf("account_api_request").map((c) => c.args.payload as Record<string, unknown>);
    expect(saved.map((s) => [s.method, s.path, s.body])).toEqual([["PUT", "profile", { preferred_name: "Ада" }]]);
    await button(p, "Назад").focus();
    await p.page.keyboard.press("Enter");
    await p.page.getByRole("heading", { name: "Как к вам обращаться?" }).waitFor();
    // Ctrl+Enter moves nowhere.
    await p.page.getByLabel("Имя").press("Control+Enter");
    await p.page.getByRole("heading", { name: "Как к вам обращаться?" }).waitFor();
    expect(await p.page.getByRole("heading", { name: "Чем вы занимаетесь?" }).count()).toBe(0);
    p.assertClean();
    await p.context.close();
  });

  test("a failing native toggle in setup shows the state the system confirmed", async () => {
    const p = await harness.open("", {
      handlers: {
        ...emailHandlers(false),
        desktop_launch_at_login_set: () => {
          throw "system: no autostart folder";
        },
        desktop_menu_bar_set: (args) => args.enabled,
      },
    });
    await signInByEmail(p, false);
    for (const title of ["Выберите оформление", "Как к вам обращаться?", "Чем вы занимаетесь?", "Для чего вам Zendrik?", "Первая модель"]) {
      await p.page.getByRole("heading", { name: title }).waitFor();
      await button(p, "Продолжить").click();
    }
    await p.page.getByRole("heading", { name: "Zendrik всегда под рукой" }).waitFor();
    const launch = p.page.getByRole("switch", { name: /Открывать при входе в систему/ });
    const tray = p.page.getByRole("switch", { name: /Значок в трее/ });
    await launch.click();
    await until(() => p.callsOf("desktop_launch_at_login_set").length === 1, "the launch-at-login call");
    await until(async () => !(await launch.isChecked()), "the switch set back");
    await tray.click();
    await until(() => p.callsOf("desktop_menu_bar_set").length === 1, "the tray call");
    expect(await tray.isChecked()).toBe(false);
    expect(p.callsOf("desktop_menu_bar_set")[0].args).toEqual({ enabled: false });
    p.assertClean();
    await p.context.close();
  });
});

describe("browser sign-in", () => {
  // A start that waits until the test settles it.
  function pendingStart() {
    let settle: (outcome: { value?: unknown; error?: string }) => void = () => {};
    const handler: Handler = () =>
      new Promise((resolve, reject) => {
        settle = (o) => (o.error !== undefined ? reject(o.error) : resolve(o.value));
      });
    return { handler, settle: (o: { value?: unknown; error?: string }) => settle(o) };
  }

  async function openSignIn(handlers: Record<string, Handler>): Promise<FakePage> {
    const p = await harness.open("", { handlers: { auth_oauth_cancel: () => null, ...handlers } });
    await waitStep(p, "welcome");
    await button(p, "Начать").click();
    await waitStep(p, "signin");
    return p;
  }

  test("waiting texts, Отменить, and a quiet cancel that keeps the form", async () => {
    const start = pendingStart();
    const p = await openSignIn({ auth_oauth_start: start.handler });
    await p.page.getByLabel("Введите почту").fill(EMAIL);
    await button(p, "Продолжить с Zendrik ID").click();
    await button(p, "Открываем Zendrik ID").waitFor();
    expect(await button(p, "Продолжить с Yandex ID").isDisabled()).toBe(true);
    expect(await p.page.locator(".auth-screen__waiting").innerText()).toContain(
      "Подтвердите вход в браузере. Если он спросит, открыть ли Zendrik Desktop, нажмите «Открыть».",
    );
    expect(p.callsOf("auth_oauth_start")[0].args).toEqual({ payload: { provider: "zendrik", loginHint: EMAIL } });
    await button(p, "Отменить").click();
    await until(() => p.callsOf("auth_oauth_cancel").length === 1, "cancelOAuth");
    start.settle({ error: "cancelled: Вход отменён пользователем" });
    await button(p, "Продолжить с Zendrik ID").waitFor();
    expect(await button(p, "Продолжить с Zendrik ID").isDisabled()).toBe(false);
    expect(await p.page.locator(".form-error").count()).toBe(0);
    expect(await toasts(p)).toEqual([]);
    expect(await p.page.getByLabel("Введите почту").inputValue()).toBe(EMAIL);
    p.assertClean();
    await p.context.close();
  });

  const PLAIN = "toast toast--default";
  const DESTRUCTIVE = "toast toast--destructive";
  test.each([
    ["denied: Доступ не разрешён", PLAIN, "Вход отменён", "Доступ не разрешён"],
    ["timeout: Браузер не ответил", PLAIN, "Время истекло", "Браузер не ответил"],
    ["network: Сервер недоступен", DESTRUCTIVE, "Нет соединения", "Сервер недоступен"],
    ["auth: Неверный ответ", DESTRUCTIVE, "Не удалось войти", "Неверный ответ"],
    ["Error invoking remote method 'auth': Error: config: Нет адреса", DESTRUCTIVE, "Не удалось войти", "Нет адреса"],
    ["", DESTRUCTIVE, "Не удалось войти", "Ошибка авторизации"],
  ])("a failure %j shows its toast and message; the form stays", async (error, kind, title, message) => {
    const p = await openSignIn({
      auth_oauth_start: () => {
        throw error;
      },
    });
    await button(p, "Продолжить с Yandex ID").click();
    await p.page.locator(".form-error").waitFor();
    expect(await p.page.locator(".form-error").innerText()).toBe(message);
    await until(async () => (await toasts(p)).length === 1, "one toast");
    expect(await toasts(p)).toEqual([[kind, title, message]]);
    expect(await button(p, "Продолжить с Yandex ID").isDisabled()).toBe(false);
    expect(await step(p)).toBe("signin");
    p.assertClean();
    await p.context.close();
  });

  test("a browser sign-in's answer signs in", async () => {
    const p = await openSignIn({ auth_oauth_start: () => ({ ...signedIn(), provider: "zendrik" }) });
    await button(p, "Продолжить с Zendrik ID").click();
    await waitStep(p, "setup");
    expect(p.callsOf("auth_oauth_start")[0].args).toEqual({ payload: { provider: "zendrik" } });
    p.assertClean();
    await p.context.close();
  });
});
