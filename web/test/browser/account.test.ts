// The account section against the fake shell: the profile, the password,
// the sessions, the deletion, signing out, and the account request road (a
// 401 refreshes once and resends with the new token; a second 401 ends the
// action with the expired-session text).
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage, type Handler, type PageOptions } from "./harness";
import { accountCalls, deferred, SESSION_KEY, signedIn, step, storedState, tokenUntil, USER } from "./signed-in";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

type Api = (method: string, path: string, body: unknown) => unknown;
const ACCESS = "access-1";

async function openAccount(api: Api, handlers: Record<string, Handler> = {}, extra: PageOptions = {}) {
  const seeded = signedIn(tokenUntil(ACCESS, Date.now() + 3_600_000), {
    account_api_request: (args) => {
      const payload = args.payload as { method: string; path: string; body?: unknown };
      return api(payload.method, payload.path, payload.body);
    },
    ...handlers,
  }, extra);
  const p = await harness.open("", seeded.options);
  await p.page.locator('.sidebar [data-view="settings"]').click();
  await p.page.locator('.settings-view__sections [data-section="account"]').click();
  await p.page.locator(".account-section").waitFor();
  return { p, secrets: seeded.secrets };
}

// The usual answers; a test overrides the paths it cares about.
function api(over: Record<string, Api> = {}): Api {
  return (method, path, body) => {
    const own = over[`${method} ${path}`];
    if (own) return own(method, path, body);
    if (path === "oauth/providers") return { providers: [{ provider: "yandex", linked: true }] };
    if (path === "security/activity") return { sessions: [] };
    return { ok: true };
  };
}

const toastTexts = (p: FakePage) =>
  p.page.evaluate(() => [...document.querySelectorAll(".toast")].map((t) => [t.querySelector("strong")?.textContent, t.querySelector("p")?.textContent]));
const form = (p: FakePage, field: string) => p.page.locator(`form[data-form="${field}"]`);

describe("account section", () => {
  test("the name is saved with the account service, busy while it goes; the e-mail change is confirmed; the id is copied", async () => {
    const put = deferred<unknown>();
    const { p } = await openAccount(api({ "PUT profile": (_m, _p, body) => ((body as { full_name?: string }).full_name ? put.promise : { ok: true }) }), {}, {
      beforeLoad: (page) => page.context().grantPermissions(["clipboard-read", "clipboard-write"]),
    });
    const name = p.page.getByLabel("Имя", { exact: true });
    expect(await name.inputValue()).toBe("Ada Lovelace");
    expect(await p.page.getByText("Имя в профиле и обращение в чатах.").count()).toBe(1);
    await name.fill("Ada Byron");
    await name.press("Enter");
    const button = form(p, "full_name").getByRole("button");
    await until(async () => (await button.innerText()) === "Сохраняю…", "the busy text");
    expect(await button.isDisabled()).toBe(true);
    put.resolve({ ok: true });
    await form(p, "full_name").getByText("Сохранено").waitFor();
    expect(accountCalls(p)).toContainEqual(["PUT", "profile", { full_name: "Ada Byron" }, ACCESS]);
    await until(async () => JSON.parse((await storedState(p)) ?? "{}").user?.fullName === "Ada Byron", "the stored name");

    const email = p.page.getByLabel("Email", { exact: true });
    await email.fill("ada@lovelace.test");
    await email.press("Enter");
    await form(p, "email").getByText("Email обновлён").waitFor();
    expect(accountCalls(p)).toContainEqual(["PUT", "profile", { email: "ada@lovelace.test" }, ACCESS]);

    await p.page.getByRole("button", { name: "Копировать ID" }).click();
    await p.page.getByText("Скопировано", { exact: true }).waitFor();
    expect(await p.page.evaluate(() => navigator.clipboard.readText())).toBe(USER.id);
    p.assertClean();
    await p.context.close();
  });

  test("a refused copy asks to copy the id by hand", async () => {
    const { p } = await openAccount(api(), {}, {
      beforeLoad: (page) =>
        page.addInitScript(() => {
          Object.defineProperty(navigator, "clipboard", { value: { writeText: () => Promise.reject(new Error("denied")) } });
        }),
    });
    await p.page.getByRole("button", { name: "Копировать ID" }).click();
    await p.page.getByText("Не удалось скопировать ID. Выделите и скопируйте его вручную.").waitFor();
    p.assertClean();
    await p.context.close();
  });

  test("password: a mismatch sends nothing; a change and a reset link send what the service expects; the sign-in services listed", async () => {
    const { p } = await openAccount(api());
    await p.page.locator('.account-providers [data-provider="yandex"]').getByText("Yandex ID").waitFor();
    expect(await p.page.locator(".account-providers").innerText()).toContain("Подключён");

    await p.page.getByRole("button", { name: "Изменить пароль" }).click();
    const current = p.page.getByLabel("Текущий пароль");
    await until(() => current.evaluate((e) => e === document.activeElement), "the first field focused");
    await current.fill("old-password");
    await p.page.getByLabel("Новый пароль", { exact: true }).fill("new-password-1");
    await p.page.getByLabel("Повторите новый пароль").fill("new-password-2");
    await p.page.getByLabel("Повторите новый пароль").press("Enter");
    await p.page.getByText("Пароли не совпадают").waitFor();
    expect(accountCalls(p).filter(([, path]) => path === "password")).toEqual([]);

    await p.page.getByLabel("Повторите новый пароль").fill("new-password-1");
    await p.page.getByRole("button", { name: "Сохранить пароль" }).click();
    await p.page.getByText("Пароль изменён").waitFor();
    expect(await p.page.getByText("Пароли не совпадают").count()).toBe(0);
    expect(accountCalls(p)).toContainEqual(["PUT", "password", { current_password: "old-password", new_password: "new-password-1" }, ACCESS]);

    await p.page.getByRole("button", { name: "Не помните пароль? Получите ссылку для его сброса на email аккаунта." }).click();
    await p.page.getByText("Если сброс доступен, письмо со ссылкой придёт на ваш email.").waitFor();
    expect(accountCalls(p)).toContainEqual(["POST", "password/reset/request", { email: USER.email }, ACCESS]);
    p.assertClean();
    await p.context.close();
  });

  test.each([
    [
      "this device marked, an unnamed one",
      () => ({ sessions: [{ id: "s-1", device: "Firefox on Linux", ip: "10.0.0.1", current: true }, { id: "s-2" }] }),
      ["Firefox on LinuxЭтот", "Неизвестное устройство"],
    ],
    ["none", () => ({ sessions: [] }), ["Активных сеансов нет."]],
    [
      "a failure",
      () => {
        throw "HTTP 503: service unavailable";
      },
      ["Не удалось получить сеансы: service unavailable"],
    ],
  ])("sessions: %s", async (_name, answer, shown) => {
    const { p } = await openAccount(api({ "GET security/activity": answer }));
    await until(async () => {
      const rows = await p.page.locator(".account-sessions tbody tr td:first-child").allInnerTexts();
      const lines = [...rows, ...(await p.page.locator(".account-sessions__empty, .account-section .form-error").allInnerTexts())];
      return JSON.stringify(lines.map((l) => l.replace(/\s+/g, ""))) === JSON.stringify(shown.map((l) => l.replace(/\s+/g, "")));
    }, `the sessions ${JSON.stringify(shown)}`);
    p.assertClean();
    await p.context.close();
  });

  test("ending the other sessions asks first, then reloads the list", async () => {
    let listed = 0;
    const { p } = await openAccount(api({ "GET security/activity": () => ({ sessions: [{ id: `s-${++listed}`, current: true }] }) }));
    await p.page.locator('[data-session="s-1"]').waitFor();
    await p.page.getByRole("button", { name: "Завершить другие сеансы" }).click();
    await p.page.getByText("Завершить другие сеансы?").waitFor();
    expect(accountCalls(p).some(([, path]) => path === "sessions/revoke-others")).toBe(false);
    await p.page.getByRole("button", { name: "Завершить", exact: true }).click();
    await p.page.getByText("Другие сеансы завершены. Вход на этом устройстве сохранён.").waitFor();
    await p.page.locator('[data-session="s-2"]').waitFor();
    expect(accountCalls(p)).toContainEqual(["POST", "sessions/revoke-others", null, ACCESS]);
    p.assertClean();
    await p.context.close();
  });

  test.each([
    ["a confirmed request", () => ({ status: "accepted", request_id: "del-42" }), ["Запрос на удаление отправлен", "del-42", "Доступ к аккаунту закрыт. Запрос на удаление данных проходит проверку."]],
    ["an unconfirmed answer", () => ({}), ["Результат удаления не подтверждён. Проверьте состояние аккаунта или обратитесь в поддержку."]],
    [
      "a refusal",
      () => {
        throw "HTTP 400: code expired";
      },
      ["Проверьте подтверждение. Если код истёк, запросите новый."],
    ],
  ])("deletion: a code by the password, then the password and the code; %s", async (_name, answer, shown) => {
    const { p } = await openAccount(api({ "POST me/delete": answer }));
    await p.page.getByRole("button", { name: "Удалить аккаунт" }).click();
    await p.page.getByRole("heading", { name: "Удалить аккаунт?" }).waitFor();
    for (const text of [
      "Это действие относится ко всему аккаунту Zendrik ID. Доступ будет закрыт, а запрос на удаление личных данных отправлен на проверку.",
      "Общие материалы организаций не удаляются автоматически. Для подтверждения понадобятся пароль и код из письма.",
    ]) {
      expect(await p.page.getByText(text).count()).toBe(1);
    }
    await p.page.getByLabel("Пароль", { exact: true }).fill("secret-pass");
    await p.page.getByLabel("Пароль", { exact: true }).press("Enter");
    const code = p.page.getByLabel("Код из письма");
    await code.waitFor();
    await code.fill("123456");
    await code.press("Enter");
    for (const text of shown) await p.page.locator(".account-section").getByText(text).first().waitFor();
    expect(accountCalls(p).filter(([, path]) => path.startsWith("me/"))).toEqual([
      ["POST", "me/delete/code", { password: "secret-pass" }, ACCESS],
      ["POST", "me/delete", { password: "secret-pass", code: "123456" }, ACCESS],
    ]);
    p.assertClean();
    await p.context.close();
  });

  test("a refused code request keeps the form with its text", async () => {
    const { p } = await openAccount(api({ "POST me/delete/code": () => Promise.reject("HTTP 429: too many") }));
    await p.page.getByRole("button", { name: "Удалить аккаунт" }).click();
    await p.page.getByLabel("Пароль", { exact: true }).fill("secret-pass");
    await p.page.getByRole("button", { name: "Получить код" }).click();
    await p.page.locator(".account-deletion .form-error").getByText("Не удалось получить код подтверждения. Попробуйте позже.").waitFor();
    expect(await p.page.getByLabel("Код из письма").count()).toBe(0);
    await until(async () => (await toastTexts(p)).some(([, d]) => d === "too many"), "the toast with the service's text");
    p.assertClean();
    await p.context.close();
  });

  test("a 401 refreshes the session once and resends with the new token", async () => {
    const { p, secrets } = await openAccount(
      api({ "PUT profile": () => ({ ok: true }) }),
      { auth_session_refresh: () => tokenUntil("access-2", Date.now() + 3_600_000) },
    );
    const seen: string[] = [];
    p.handlers.account_api_request = (args) => {
      const payload = args.payload as { path: string; token: { access_token: string } };
      if (payload.path !== "profile") return { sessions: [] };
      seen.push(payload.token.access_token);
      if (payload.token.access_token === ACCESS) throw "HTTP 401: unauthorized";
      return { ok: true };
    };
    await p.page.getByLabel("Имя", { exact: true }).fill("Ada Byron");
    await p.page.getByLabel("Имя", { exact: true }).press("Enter");
    await form(p, "full_name").getByText("Сохранено").waitFor();
    expect(seen).toEqual([ACCESS, "access-2"]);
    expect(p.callsOf("auth_session_refresh")).toHaveLength(1);
    expect(JSON.parse(secrets.get(SESSION_KEY)!).access_token).toBe("access-2");
    p.assertClean();
    await p.context.close();
  });

  test("a 401 that survives the refresh ends as the expired session; the deletion is never resent", async () => {
    let refreshes = 0;
    const { p } = await openAccount(
      api({ "PUT profile": () => Promise.reject("HTTP 401: unauthorized"), "POST me/delete": () => Promise.reject("HTTP 401: unauthorized") }),
      { auth_session_refresh: () => tokenUntil(`access-${2 + refreshes++}`, Date.now() + 3_600_000) },
    );
    await p.page.getByLabel("Имя", { exact: true }).fill("Ada Byron");
    await p.page.getByLabel("Имя", { exact: true }).press("Enter");
    await form(p, "full_name").getByText("Сессия Zendrik ID истекла, войдите заново").waitFor();
    await until(async () => (await toastTexts(p)).some(([, d]) => d === "Сессия Zendrik ID истекла, войдите заново"), "the toast");
    expect(accountCalls(p).filter(([, path]) => path === "profile").map((c) => c[3])).toEqual([ACCESS, "access-2"]);
    expect(refreshes).toBe(1);

    await p.page.getByRole("button", { name: "Удалить аккаунт" }).click();
    await p.page.getByLabel("Пароль", { exact: true }).fill("secret-pass");
    await p.page.getByLabel("Пароль", { exact: true }).press("Enter");
    await p.page.getByLabel("Код из письма").fill("123456");
    await p.page.getByLabel("Код из письма").press("Enter");
    await p.page.locator(".account-deletion .form-error").waitFor();
    expect(accountCalls(p).filter(([, path]) => path === "me/delete")).toHaveLength(1);
    expect(refreshes).toBe(1);
    p.assertClean();
    await p.context.close();
  });

  test("in English the section, its forms and their results show no Russian", async () => {
    const { p } = await openAccount(
      api({ "GET security/activity": () => ({ sessions: [{ id: "s-1", current: true }] }), "POST me/delete": () => ({ request_id: "r-1" }) }),
    );
    await p.page.locator('.settings-view__sections [data-section="general"]').click();
    await p.page.getByLabel("Язык").selectOption("en");
    await until(async () => (await p.page.evaluate(() => document.documentElement.lang)) === "en", "English");
    await p.page.locator('.settings-view__sections [data-section="account"]').click();
    await p.page.locator('[data-session="s-1"]').waitFor();
    await p.page.locator(".account-password-row .settings-row__control button").click();
    await p.page.locator(".account-section .button--danger").click();
    await p.page.locator('.account-deletion input[type="password"]').fill("secret-pass");
    await p.page.locator('.account-deletion input[type="password"]').press("Enter");
    await p.page.locator('.account-deletion input[autocomplete="one-time-code"]').fill("123456");
    await p.page.locator('.account-deletion input[autocomplete="one-time-code"]').press("Enter");
    await p.page.locator(".account-deletion__result").waitFor();
    const russian = () =>
      p.page.evaluate(() => {
        const found: string[] = [];
        const walker = document.createTreeWalker(document.querySelector(".settings-view")!, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (node.parentElement?.closest("[data-no-translate]")) continue;
          if (/[А-Яа-яЁё]/.test(node.textContent ?? "")) found.push(node.textContent!.trim());
        }
        for (const element of document.querySelectorAll(".settings-view [title], .settings-view [aria-label], .settings-view [placeholder]")) {
          for (const name of ["title", "aria-label", "placeholder"]) {
            const value = element.getAttribute(name) ?? "";
            if (/[А-Яа-яЁё]/.test(value)) found.push(value);
          }
        }
        return found;
      });
    await until(async () => (await russian()).length === 0, "no Russian left").catch(async () => {
      throw new Error(`Russian left: ${JSON.stringify(await russian())}`);
    });
    p.assertClean();
    await p.context.close();
  });

  test("signing out here forgets the session natively, removes the token and the state, and shows welcome", async () => {
    const { p, secrets } = await openAccount(api());
    await p.page.getByRole("button", { name: "Выйти на этом устройстве" }).click();
    await until(async () => (await step(p)) === "welcome", "the welcome page");
    expect(p.callsOf("auth_session_forget")).toHaveLength(1);
    expect(secrets.has(SESSION_KEY)).toBe(false);
    expect(await storedState(p)).toBeNull();
    // The next sign-in opens on the chat, not on the settings left open.
    expect(await p.page.evaluate(() => JSON.parse(localStorage.getItem("zendrik-desktop.work-shell.v1") ?? "{}").view)).toBe("chat");
    p.assertClean();
    await p.context.close();
  });
});
