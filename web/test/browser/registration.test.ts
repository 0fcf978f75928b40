// Registration against the fake shell: the form's checks and texts, the
// exact legal object sent with the new account, a shown document that is
// not the shipped edition refused, a refused registration keeping the
// form, and the documents' PDF forms shown in the app's PDF view.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, until, type FakePage, type Handler, type PageOptions } from "./harness";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const editions = JSON.parse(readFileSync(path.join(web, "legal/editions.json"), "utf8"));
const fileHash = (file: string) => createHash("sha256").update(readFileSync(path.join(web, file))).digest("hex");

// The legal object of the shipped editions, from the files themselves.
function shippedLegal(profileConsent: boolean) {
  return {
    terms_accepted: true,
    terms_version: editions.terms.version,
    terms_hash: fileHash(`legal/${editions.terms.text}`),
    terms_pdf_hash: fileHash(`public/legal/${editions.terms.pdf}`),
    profile_consent: profileConsent,
    consent_version: editions.consent.version,
    consent_hash: fileHash(`legal/${editions.consent.text}`),
    consent_pdf_hash: fileHash(`public/legal/${editions.consent.pdf}`),
  };
}

const EMAIL = "Ann.Lee@example.test";
const DETAILS_TEXT = "Заполните имя, логин и пароль от 8 символов.";
const TERMS_TEXT = "Примите пользовательское соглашение.";
const EDITION_TEXT = "Редакция документов изменилась. Ознакомьтесь с текущими документами.";

const step = (p: FakePage) => p.page.locator(".app-step").getAttribute("data-step");
const button = (p: FakePage, name: string) => p.page.getByRole("button", { name, exact: true });
const formError = (p: FakePage) => p.page.locator(".form-error").innerText();
const toastTexts = (p: FakePage) => p.page.locator(".toast").allInnerTexts();
const focused = (p: FakePage, label: string) =>
  until(() => p.page.getByLabel(label, { exact: true }).evaluate((e) => e === document.activeElement), `${label} focused`);

async function waitStep(p: FakePage, name: string): Promise<void> {
  await until(async () => (await step(p)) === name, `step ${name}, on ${await step(p)}`);
}

function registrationHandlers(complete?: Handler): Record<string, Handler> {
  return {
    auth_register_email_start: () => ({ message: "Код регистрации отправлен" }),
    auth_register_email_confirm: () => ({ email_verification_token: "evt-1", email: EMAIL }),
    auth_register_complete:
      complete ??
      (() => ({
        provider: "email",
        user: { id: "u-new", email: EMAIL, name: "Ann Lee" },
        token: { access_token: "secret-new", refreshable: true, expires_at: Math.floor(Date.now() / 1000) + 3600 },
      })),
  };
}

// Welcome → sign-in → registration, by the pages' own buttons whatever
// the language.
async function openSignUp(options: PageOptions = {}): Promise<FakePage> {
  const p = await harness.open("", { ...options, handlers: { ...registrationHandlers(), ...(options.handlers ?? {}) } });
  await waitStep(p, "welcome");
  await p.page.locator(".welcome button").first().click();
  await waitStep(p, "signin");
  await p.page.locator(".signin footer button").first().click();
  await waitStep(p, "signup");
  await p.page.locator(".signup input").first().waitFor();
  return p;
}

// … then the e-mail and its code, up to the details form.
async function openDetails(options: PageOptions = {}): Promise<FakePage> {
  const p = await openSignUp(options);
  const email = p.page.locator(".signup input").first();
  await until(() => email.evaluate((e) => e === document.activeElement), "the e-mail field focused");
  await email.fill(EMAIL);
  await email.press("Enter");
  const code = p.page.locator('.signup[data-stage="code"] input');
  await code.waitFor();
  await code.fill("123456 ");
  await code.press("Enter");
  await p.page.locator('.signup[data-stage="details"]').waitFor();
  return p;
}

async function fillDetails(p: FakePage, values: { name: string; login: string; password: string }): Promise<void> {
  const inputs = p.page.locator('.signup[data-stage="details"] input:not([type="checkbox"])');
  await inputs.nth(0).fill(values.name);
  await inputs.nth(1).fill(values.login);
  await inputs.nth(2).fill(values.password);
}

describe("registration", () => {
  test("e-mail shape and code, then each missing detail is named under the form, and nothing is sent", async () => {
    const p = await openSignUp();
    await focused(p, "Рабочая почта");
    for (const bad of ["ann@example", "ann lee@example.test", "@example.test", "ann@.test x"]) {
      await p.page.getByLabel("Рабочая почта").fill(bad);
      await p.page.getByLabel("Рабочая почта").press("Enter");
      expect(await formError(p)).toBe("Введите почту в виде name@example.com.");
    }
    expect(p.callsOf("auth_register_email_start")).toEqual([]);
    await p.page.getByLabel("Рабочая почта").fill(` ${EMAIL} `);
    await p.page.getByLabel("Рабочая почта").press("Enter");
    await focused(p, "Код из письма");
    expect(await p.page.locator(".auth-screen__notice").innerText()).toBe("Код регистрации отправлен");
    await p.page.getByLabel("Код из письма").fill("12345");
    expect(await button(p, "Подтвердить").isDisabled()).toBe(true);
    await p.page.getByLabel("Код из письма").fill("123456 ");
    await p.page.getByLabel("Код из письма").press("Enter");
    await focused(p, "Имя");
    expect(p.callsOf("auth_register_email_start").map((c) => c.args.payload)).toEqual([{ email: EMAIL }]);
    expect(p.callsOf("auth_register_email_confirm").map((c) => c.args.payload)).toEqual([{ email: EMAIL, code: "123456" }]);
    // No login typed: the e-mail's local part as a slug.
    expect(await p.page.locator("[data-login-preview]").innerText()).toBe("Ваш адрес в Zendrik: @ann-lee");

    // Each short detail is named before the consents; between the cases
    // complete details without the terms ask for the terms, so every case
    // changes the text under the form.
    const VALID = { name: "Ann", login: "", password: "12345678" };
    const cases: [string, { name: string; login: string; password: string }][] = [
      ["a one-letter name", { name: " A ", login: "", password: "long-enough" }],
      ["a seven-character password", { name: "Ann", login: "", password: "1234567" }],
      ["a two-character login", { name: "Ann", login: "ab", password: "long-enough" }],
      ["a login of Cyrillic letters only", { name: "Ann", login: "Аня", password: "long-enough" }],
    ];
    const submit = async (values: { name: string; login: string; password: string }, text: string, what: string) => {
      await fillDetails(p, values);
      await p.page.getByLabel("Пароль", { exact: true }).press("Enter");
      await until(async () => (await formError(p)) === text, `${what}: ${text}, shown ${await formError(p)}`);
    };
    for (const [what, values] of cases) {
      await submit(VALID, TERMS_TEXT, "the terms not accepted");
      await submit(values, DETAILS_TEXT, what);
    }
    expect(await toastTexts(p)).toEqual(expect.arrayContaining([expect.stringContaining(TERMS_TEXT)]));
    expect(p.callsOf("auth_register_complete")).toEqual([]);
    p.assertClean();
  });

  test("the account is created with the details and the exact legal object of the shown editions, then setup", async () => {
    let finish: (value: unknown) => void = () => {};
    const pending = new Promise((resolve) => (finish = resolve));
    const answer = {
      provider: "email",
      user: { id: "u-new", email: EMAIL, name: "Ann Lee" },
      token: { access_token: "secret-new", refreshable: true, expires_at: Math.floor(Date.now() / 1000) + 3600 },
    };
    const p = await openDetails({ handlers: { auth_register_complete: () => pending.then(() => answer) } });
    await fillDetails(p, { name: "  Ann Lee ", login: "", password: " pass word " });
    await p.page.getByRole("button", { name: "Показать" }).click();
    expect(await p.page.getByLabel("Пароль", { exact: true }).getAttribute("type")).toBe("text");
    await p.page.getByRole("button", { name: "Скрыть" }).click();
    await p.page.getByLabel("Принимаю пользовательское соглашение").check();
    await p.page.getByLabel("Пароль", { exact: true }).press("Enter");
    await until(() => p.callsOf("auth_register_complete").length === 1, "the registration sent");
    expect(await button(p, "Создаём аккаунт").isDisabled()).toBe(true);
    expect(p.callsOf("auth_register_complete")[0].args.payload).toEqual({
      email: EMAIL,
      emailVerificationToken: "evt-1",
      name: "Ann Lee",
      username: "ann-lee",
      password: " pass word ",
      legal: shippedLegal(false),
    });
    finish(null);
    await waitStep(p, "setup");
    expect(JSON.parse(p.secrets.get("u-new\nauth.session")!).access_token).toBe("secret-new");
    p.assertClean();
  });

  test("the optional consent and a typed login are sent as given", async () => {
    const p = await openDetails();
    await fillDetails(p, { name: "Ann", login: "Ann_Lee 2", password: "12345678" });
    expect(await p.page.locator("[data-login-preview]").innerText()).toBe("Ваш адрес в Zendrik: @ann_lee-2");
    await p.page.getByLabel("Принимаю пользовательское соглашение").check();
    await p.page.getByLabel(/Добровольно разрешаю обработку/).check();
    await button(p, "Создать аккаунт").click();
    await waitStep(p, "setup");
    const payload = p.callsOf("auth_register_complete")[0].args.payload as Record<string, unknown>;
    expect(payload.username).toBe("ann_lee-2");
    expect(payload.legal).toEqual(shippedLegal(true));
  });

  const shown = (name: string) => `[data-document="${name}"] .legal-document__text`;
  const tampered: [string, string, (selector: string) => void][] = [
    ["a word changed in the shown terms", shown("terms"), (selector) => {
      const text = document.querySelector(selector)!;
      text.textContent = text.textContent!.replace("учётная запись", "учётная записка");
    }],
    ["the consent shown under another edition", shown("consent"), (selector) => {
      (document.querySelector(selector) as HTMLElement).dataset.version = "0.9";
    }],
  ];
  test.each(tampered)("%s is refused with the edition text and nothing is sent", async (_what, selector, change) => {
    const p = await openDetails();
    await fillDetails(p, { name: "Ann", login: "", password: "12345678" });
    await p.page.getByLabel("Принимаю пользовательское соглашение").check();
    await p.page.evaluate(change, selector);
    await button(p, "Создать аккаунт").click();
    await until(async () => (await formError(p)) === EDITION_TEXT, "the edition text");
    expect(await toastTexts(p)).toEqual(expect.arrayContaining([expect.stringContaining(EDITION_TEXT)]));
    expect(p.callsOf("auth_register_complete")).toEqual([]);
    expect(await step(p)).toBe("signup");
    expect(await button(p, "Создать аккаунт").isEnabled()).toBe(true);
  });

  test("a refused registration shows the service's reason and keeps the form", async () => {
    const p = await openDetails({
      handlers: {
        auth_register_complete: () => {
          throw "validation:Логин уже занят";
        },
      },
    });
    await fillDetails(p, { name: "Ann", login: "", password: "12345678" });
    await p.page.getByLabel("Принимаю пользовательское соглашение").check();
    await button(p, "Создать аккаунт").click();
    await until(async () => (await formError(p)) === "Логин уже занят", "the reason under the form");
    const toast = (await toastTexts(p)).join("\n");
    expect(toast).toContain("Не удалось создать аккаунт");
    expect(toast).toContain("Логин уже занят");
    expect(await step(p)).toBe("signup");
    expect(await p.page.getByLabel("Имя", { exact: true }).inputValue()).toBe("Ann");
    expect(await button(p, "Создать аккаунт").isEnabled()).toBe(true);
  });

  test("in English the documents stay their shipped edition and the registration goes through", async () => {
    const p = await openDetails({
      beforeLoad: (page) =>
        page.addInitScript(() => localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify({ general: { language: "en" } }))),
    });
    await until(async () => (await p.page.locator(".signup h1").innerText()) === "Registration", "the page in English");
    expect(await p.page.locator('[data-document="terms"] .legal-document__text').textContent()).toBe(
      readFileSync(path.join(web, "legal", editions.terms.text), "utf8"),
    );
    const inputs = p.page.locator('.signup[data-stage="details"] input:not([type="checkbox"])');
    await inputs.nth(0).fill("Ann");
    await inputs.nth(2).fill("12345678");
    await p.page.getByLabel("I accept the user agreement").check();
    await button(p, "Create account").click();
    await waitStep(p, "setup");
    expect((p.callsOf("auth_register_complete")[0].args.payload as Record<string, unknown>).legal).toEqual(shippedLegal(false));
  });
});

describe("the documents' PDF forms", () => {
  // The page count of a PDF file: its page objects ("/Type /Page" not
  // followed by "s").
  const pagesOf = (file: string) => (readFileSync(path.join(web, "public/legal", file), "latin1").match(/\/Type\s*\/Page(?![a-z])/g) ?? []).length;

  test.each([
    ["terms", editions.terms.pdf],
    ["consent", editions.consent.pdf],
  ])("the %s PDF opens in the app's PDF view over the form, which keeps what was typed", async (name, file) => {
    const p = await openDetails();
    await fillDetails(p, { name: "Ann", login: "", password: "12345678" });
    const document = p.page.locator(`.legal-document[data-document="${name}"]`);
    await document.locator("summary").click();
    const pagesBefore = p.context.pages().length;
    await document.getByRole("link", { name: "PDF-версия" }).click();

    const dialog = p.page.getByRole("dialog");
    await dialog.waitFor();
    expect(await dialog.getAttribute("data-document")).toBe(name);
    await until(async () => (await dialog.locator(".pdf-view__pages").count()) === 1, "the PDF view");
    expect(await dialog.locator(".pdf-view__pages").innerText()).toBe(`${pagesOf(file)} стр.`);
    await until(() => dialog.locator("canvas").first().evaluate((c) => (c as HTMLCanvasElement).width > 0), "the first page drawn");
    // No other window or page opened.
    expect(p.context.pages().length).toBe(pagesBefore);

    await p.page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(await step(p)).toBe("signup");
    expect(await p.page.getByLabel("Имя", { exact: true }).inputValue()).toBe("Ann");
    p.assertClean();
  });
});
