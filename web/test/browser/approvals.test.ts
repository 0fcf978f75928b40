// Approvals in the page against the fake shell, asked through the product's
// approvals chunk: asks queue and show one at a time with the chat's
// "Ждёт разрешения" and one notice each; every dialog kind with its buttons,
// operated by keyboard; a command's permit asked once on "once" and never on
// "Отклонить"; signing out or leaving the chat ends a pending ask; focus
// back where it was; English texts; no CSP violation.
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { BrowserHarness, distDir, until, WAIT_MS, type FakePage, type Handler, type PageOptions } from "./harness";
import { signedIn, tokenUntil, USER } from "./signed-in";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const OPEN_CHAT = "chat-1-aaaaaa";
const OTHER_CHAT = "chat-2-bbbbbb";
const FOLDER = "/home/ada/site";
const NOTIFY = "plugin:notification|notify";
// A wide bound for conditions on a busy machine.

const chunk = () =>
  `${harness.origin}/${JSON.parse(readFileSync(path.join(distDir, ".vite/manifest.json"), "utf8"))["src/chat/tools/approvals/dialogs.tsx"].file}`;

const storeHandlers: Record<string, Handler> = {
  chat_store_import: (args) => (args.chats as { chatId: string }[]).map((c) => c.chatId),
  chat_store_read: () => [],
  chat_store_write: () => true,
  chat_store_list: () => [],
  [NOTIFY]: () => null,
  "plugin:notification|is_permission_granted": () => true,
};

type Page = FakePage & {
  ask(name: string, ask: Record<string, unknown>): Promise<void>;
  answerOf(name: string): Promise<unknown>;
  abort(name: string): Promise<void>;
  dialog(): Promise<{ kind: string | null; title: string; buttons: string[]; focused: string } | null>;
};

async function open(handlers: Record<string, Handler> = {}, language = "ru", options: PageOptions = {}): Promise<Page> {
  const p = await harness.open("", {
    state: { step: "workspace", user: USER },
    ...options,
    handlers: { ...storeHandlers, ...options.handlers, ...handlers },
    beforeLoad: (page) =>
      page.addInitScript(
        ([sessions, lang]) => {
          if (localStorage.getItem("test.approvals-seeded") !== null) return;
          localStorage.setItem("test.approvals-seeded", "1");
          localStorage.setItem("zendrik_desktop_chat_sessions_v1:u-1", JSON.stringify({ activeChatId: sessions[0].id, sessions }));
          localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify({ general: { language: lang } }));
          document.hasFocus = () => false;
        },
        [
          [
            { id: OPEN_CHAT, title: "Сборка сайта", updatedAt: Date.now() - 1000 },
            { id: OTHER_CHAT, title: "Письма", updatedAt: Date.now() - 2000 },
          ],
          language,
        ] as const,
      ),
  });
  await p.page.locator(".workspace").waitFor();
  // The workspace opens on a fresh chat; the asks are about a listed one.
  await p.page.locator(`.chat-row[data-chat-id="${OPEN_CHAT}"] .chat-row__title`).click();
  // A string, so the test runner leaves the page's own import() alone.
  await p.page.evaluate(`import(${JSON.stringify(chunk())}).then((m) => { window.__approvals = m; window.__asks = {}; window.__answers = {}; })`);
  return Object.assign(p, {
    ask: (name: string, ask: Record<string, unknown>) =>
      p.page.evaluate(
        ([n, a]) => {
          const w = window as unknown as {
            __approvals: { requestApproval(a: unknown, s: AbortSignal): Promise<unknown> };
            __asks: Record<string, AbortController>;
            __answers: Record<string, unknown>;
          };
          const controller = new AbortController();
          w.__asks[n] = controller;
          void w.__approvals.requestApproval({ account: "u-1", ...a }, controller.signal).then((answer) => (w.__answers[n] = answer));
        },
        [name, ask] as const,
      ),
    answerOf: (name: string) =>
      until(() => p.page.evaluate((n) => (window as unknown as { __answers: Record<string, unknown> }).__answers[n], name), `the answer to ${name}`, WAIT_MS),
    abort: (name: string) =>
      p.page.evaluate((n) => (window as unknown as { __asks: Record<string, AbortController> }).__asks[n].abort(), name),
    dialog: () =>
      p.page.evaluate(() => {
        const dialogs = document.querySelectorAll(".approval-dialog");
        if (dialogs.length > 1) throw new Error(`${dialogs.length} dialogs shown`);
        const d = dialogs[0] as HTMLElement | undefined;
        if (!d) return null;
        return {
          kind: d.dataset.kind ?? null,
          title: d.querySelector("h2")!.textContent!,
          buttons: [...d.querySelectorAll(".approval-dialog__buttons button")].map((b) => b.textContent!),
          focused: d.contains(document.activeElement) ? document.activeElement!.textContent! : "(outside)",
        };
      }),
  });
}

const toolAsk = { kind: "tool", chatId: OPEN_CHAT, folder: FOLDER, serverId: "files", toolName: "mcp_files_remove", mcpName: "remove", description: "Удаляет файл", arguments: { path: "a.txt", force: true } };
const commandAsk = { kind: "command", chatId: OPEN_CHAT, folder: FOLDER, toolName: "project_run_command", arguments: { command: "npm test", timeout_seconds: 60 } };
const fileAsk = { kind: "fileChange", chatId: OTHER_CHAT, folder: FOLDER, toolName: "project_write_file", path: "src/app.ts", create: false, diff: "-old\n+new", alwaysPattern: "zendrik-project:project_write_file" };

const waitDialog = async (p: Page, kind: string | null) =>
  until(async () => (kind === null ? (await p.dialog()) === null : (await p.dialog())?.kind === kind), `dialog ${kind}`, WAIT_MS);

describe("approvals", () => {
  test("three asks show one at a time; the chat waits for permission and each ask raises one notice", async () => {
    const p = await open();
    await p.page.locator(".language-switch").focus();
    await p.ask("tool", toolAsk);
    await p.ask("command", commandAsk);
    await p.ask("file", fileAsk);
    const dot = (chat: string) => p.page.locator(`.chat-row[data-chat-id="${chat}"] .chat-row__dot`).getAttribute("aria-label");
    await until(async () => (await dot(OPEN_CHAT)) === "Ждёт разрешения", "the open chat waiting", WAIT_MS);
    await until(async () => (await dot(OTHER_CHAT)) === "Ждёт разрешения", "the other chat waiting", WAIT_MS);

    await waitDialog(p, "tool");
    await p.page.keyboard.press("Escape");
    expect(await p.answerOf("tool")).toEqual({ choice: "refused", text: "Пользователь отклонил вызов mcp_files_remove." });
    await waitDialog(p, "command");
    await p.page.keyboard.press("Escape");
    await waitDialog(p, "fileChange");
    // The open chat has no ask left; the other still waits.
    await until(async () => (await p.page.locator(`.chat-row[data-chat-id="${OPEN_CHAT}"] .chat-row__dot`).count()) === 0, "the open chat no longer waiting", WAIT_MS);
    expect(await dot(OTHER_CHAT)).toBe("Ждёт разрешения");
    // Not the open chat: its chat and folder are shown.
    expect(await p.page.locator(".approval-dialog__where").innerText()).toContain("Письма");
    expect(await p.page.locator(".approval-dialog__where").innerText()).toContain(FOLDER);
    await p.page.keyboard.press("Tab");
    await p.page.keyboard.press("Tab");
    await p.page.keyboard.press("Enter");
    expect(await p.answerOf("file")).toEqual({ choice: "once" });
    await waitDialog(p, null);
    // Focus goes back where it was before the first dialog.
    await until(() => p.page.evaluate(() => document.activeElement?.classList.contains("language-switch")), "focus back", WAIT_MS);

    const record = await p.page.evaluate(() => JSON.parse(localStorage.getItem("zendrik-desktop.notifications.v1:u-1") ?? "{}"));
    const items = record.items as { id: string; body: string }[];
    expect(items.map((i) => i.body).reverse()).toEqual([
      "Нужно разрешение: вызов mcp_files_remove",
      "Нужно разрешение: запуск команды npm test",
      "Нужно разрешение: правка src/app.ts",
    ]);
    for (const item of items) expect(item.id).toMatch(/^permission:chat-[12]-[ab]{6}:approval-/);
    expect(new Set(items.map((i) => i.id)).size).toBe(3);
    await until(() => p.callsOf(NOTIFY).length === 3, "three desktop notifications", WAIT_MS);
    p.assertClean();
    await p.context.close();
  });

  test.each([
    ["tool", toolAsk, "Разрешить вызов инструмента?", ["Отклонить", "Всегда разрешать", "Разрешить один раз"], "always"],
    ["command", commandAsk, "Разрешить системную команду?", ["Отклонить", "Разрешить один раз"], "once"],
    ["file change", fileAsk, "Модель хочет изменить файл. Проверьте правки перед применением.", ["Отклонить", "Всегда применять", "Применить"], "always"],
    ["new file", { ...fileAsk, create: true, diff: null }, "Модель хочет создать файл. Проверьте его перед применением.", ["Отклонить", "Всегда применять", "Применить"], "always"],
    ["mail tool", { ...toolAsk, serverId: "zendrik-mail", toolName: "mail_read", mail: true, severity: "mailData" }, "Разрешить вызов инструмента?", ["Отклонить", "Разрешить в этом чате", "Разрешить один раз"], "chat"],
    ["mail send call", { ...toolAsk, serverId: "zendrik-mail", toolName: "mail_send", mail: true, severity: "mailSend" }, "Разрешить вызов инструмента?", ["Отклонить", "Разрешить один раз"], "once"],
    ["mail change", { kind: "mailChange", chatId: OPEN_CHAT, toolName: "mail_update", action: "archive", subject: "Счёт", sender: "bank@example.test" }, "Изменить письмо в почтовом ящике?", ["Отклонить", "Разрешить один раз"], "once"],
    ["mail send", { kind: "mailSend", chatId: OPEN_CHAT, toolName: "mail_send", prepared: false, from: "a@x.test", to: ["b@x.test"], subject: "Привет", body: "Текст" }, "Отправить это письмо?", ["Отклонить", "Разрешить один раз"], "once"],
  ] as const)("the %s dialog: title, buttons, Tab within the dialog, Enter on the second button", async (_name, ask, title, buttons, second) => {
    const p = await open({ project_authorize_command: () => "permit-x" });
    await p.ask("a", ask);
    await until(async () => (await p.dialog())?.title === title, `the title ${title}`, WAIT_MS);
    const shown = (await p.dialog())!;
    expect(shown.buttons).toEqual(buttons);
    expect(shown.focused).toBe("Отклонить");
    // Tab goes round the buttons and never leaves the dialog.
    for (let i = 1; i <= buttons.length; i += 1) {
      await p.page.keyboard.press("Tab");
      expect((await p.dialog())!.focused).toBe(buttons[i % buttons.length]);
    }
    await p.page.keyboard.press("Shift+Tab");
    expect((await p.dialog())!.focused).toBe(buttons[buttons.length - 1]);
    await p.page.keyboard.press("Tab");
    await p.page.keyboard.press("Tab");
    await p.page.keyboard.press("Enter");
    const answer = (await p.answerOf("a")) as { choice: string };
    expect(answer.choice).toBe(second);
    p.assertClean();
    await p.context.close();
  });

  test("\"Всегда разрешать\" keeps the tool's rule for the asking account, across a reload", async () => {
    const p = await open();
    await p.ask("always", toolAsk);
    await waitDialog(p, "tool");
    await p.page.keyboard.press("Tab");
    await p.page.keyboard.press("Enter");
    expect(await p.answerOf("always")).toEqual({ choice: "always", pattern: "files:remove" });
    await p.page.reload();
    await p.page.locator(".workspace").waitFor();
    const rules = await p.page.evaluate(() =>
      Object.keys(localStorage).filter((k) => k.startsWith("zendrik_desktop_tool_rules_v1")).map((k) => [k, JSON.parse(localStorage.getItem(k)!)]),
    );
    expect(rules).toEqual([["zendrik_desktop_tool_rules_v1:u-1", { allow: [], deny: [], alwaysAllow: ["files:remove"] }]]);
    p.assertClean();
    await p.context.close();
  });

  test("the dialogs show their content: indented arguments, the sandbox, the diff or its absence, mail texts", async () => {
    const p = await open();
    const text = () => p.page.locator(".approval-dialog").innerText();
    await p.ask("tool", toolAsk);
    await waitDialog(p, "tool");
    expect(await p.page.locator(".approval-dialog__arguments").innerText()).toBe(JSON.stringify(toolAsk.arguments, null, 2));
    expect(await text()).toContain("Плагин «files» хочет выполнить действие.");
    expect(await p.page.locator(".approval-dialog__where").count()).toBe(0); // the open chat
    await p.page.keyboard.press("Escape");
    await p.ask("command", commandAsk);
    await waitDialog(p, "command");
    expect(await text()).toContain("Команда запускается в системной изоляции.");
    expect(await text()).toContain("Команда в изоляции: без сети, запись только в проект и временную папку");
    expect(await p.page.locator(".approval-dialog__command").innerText()).toBe("npm test");
    expect(await text()).toMatch(/Таймаут\s+60 с/);
    await p.page.keyboard.press("Escape");
    await p.ask("binary", { ...fileAsk, diff: null });
    await waitDialog(p, "fileChange");
    expect(await text()).toContain("Файл слишком большой или двоичный — показать разницу нельзя.");
    await p.page.keyboard.press("Escape");
    expect(await p.answerOf("binary")).toEqual({
      choice: "refused",
      text: "Пользователь не применил изменения в src/app.ts. Файл не изменён. Спроси, что поправить, прежде чем пробовать снова.",
    });
    await p.ask("mail", { kind: "mailSend", chatId: OPEN_CHAT, toolName: "mail_send", prepared: false, from: "a@x", to: ["b@x"], subject: "S", body: "B" });
    await waitDialog(p, "mailSend");
    expect(await text()).toContain("Письмо уже отправлено, срок черновика истёк или результат неизвестен. Проверьте mail_send_status.");
    await p.page.keyboard.press("Escape");
    await p.ask("change", { kind: "mailChange", chatId: OPEN_CHAT, toolName: "mail_update", action: "spam", subject: "Акция", sender: "shop@x" });
    await waitDialog(p, "mailChange");
    expect(await text()).toContain("Перенести в спам");
    await p.page.keyboard.press("Escape");
    p.assertClean();
    await p.context.close();
  });

  test("an allowed command asks for its permit once and the caller gets it; declining asks nothing", async () => {
    const p = await open({ project_authorize_command: () => "permit-123" });
    await p.ask("run", commandAsk);
    await waitDialog(p, "command");
    await p.page.keyboard.press("Tab");
    await p.page.keyboard.press("Enter");
    expect(await p.answerOf("run")).toEqual({ choice: "once", permit: "permit-123" });
    expect(p.callsOf("project_authorize_command").map((c) => c.args)).toEqual([{ path: FOLDER, command: "npm test", timeoutSecs: 60 }]);

    await p.ask("declined", commandAsk);
    await waitDialog(p, "command");
    await p.page.keyboard.press("Enter"); // focus starts on "Отклонить"
    expect(await p.answerOf("declined")).toEqual({ choice: "refused", text: "Пользователь не разрешил системную команду. Она не запущена." });
    expect(p.callsOf("project_authorize_command")).toHaveLength(1);
    p.assertClean();
    await p.context.close();
  });

  test("a refused permit is the command's failure", async () => {
    const p = await open({
      project_authorize_command: () => {
        throw new Error("command_not_started: no sandbox");
      },
    });
    await p.ask("run", commandAsk);
    await waitDialog(p, "command");
    await p.page.keyboard.press("Tab");
    await p.page.keyboard.press("Enter");
    expect(await p.answerOf("run")).toEqual({ choice: "failed", text: "command_not_started: no sandbox" });
    await p.context.close();
  });

  test("an aborted call and signing out end pending asks with their texts", async () => {
    const session = signedIn(tokenUntil("access-1", Date.now() + 3_600_000), { account_api_request: () => ({ sessions: [] }) });
    const p = await open({}, "ru", session.options);
    await p.ask("first", toolAsk);
    await p.ask("second", { ...toolAsk, serverId: "zendrik-mail", toolName: "mail_read", mail: true });
    await waitDialog(p, "tool");
    await p.abort("first");
    expect(await p.answerOf("first")).toEqual({ choice: "aborted", text: "Подтверждение отменено." });
    await until(async () => (await p.dialog())?.buttons.includes("Разрешить в этом чате"), "the second ask shown", WAIT_MS);
    await p.page.evaluate(() => (document.querySelector('.sidebar [data-view="settings"]') as HTMLElement).click());
    await p.page.locator('.settings-view__sections [data-section="account"]').waitFor({ state: "attached" });
    await p.page.evaluate(() => (document.querySelector('.settings-view__sections [data-section="account"]') as HTMLElement).click());
    await p.page.locator('[data-action="sign-out"]').waitFor({ state: "attached" });
    await p.page.evaluate(() => (document.querySelector('[data-action="sign-out"]') as HTMLElement).click());
    expect(await p.answerOf("second")).toEqual({ choice: "aborted", text: "Чат, аккаунт или модель изменились. Доступ к почте нужно подтвердить заново." });
    p.assertClean();
    await p.context.close();
  });

  test("leaving the chat ends its pending ask; an ask of another chat stays", async () => {
    const p = await open();
    await p.ask("here", toolAsk);
    await p.ask("there", fileAsk);
    await waitDialog(p, "tool");
    await p.page.evaluate((id) => (document.querySelector(`.chat-row[data-chat-id="${id}"] .chat-row__title`) as HTMLElement).click(), OTHER_CHAT);
    expect(await p.answerOf("here")).toEqual({ choice: "aborted", text: "Операция отменена или аккаунт изменился." });
    await waitDialog(p, "fileChange");
    expect(await p.page.locator(".approval-dialog__where").count()).toBe(0); // now the open chat
    await p.page.keyboard.press("Escape");
    expect((await p.answerOf("there")) as { choice: string }).toMatchObject({ choice: "refused" });
    p.assertClean();
    await p.context.close();
  });

  test("in English the dialogs show English texts, and the user's content stays as it is", async () => {
    const p = await open({}, "en");
    await p.ask("tool", toolAsk);
    await until(async () => (await p.dialog())?.title === "Allow the tool call?", "the English title", WAIT_MS);
    expect((await p.dialog())!.buttons).toEqual(["Decline", "Always allow", "Allow once"]);
    expect(await p.page.locator(".approval-dialog").innerText()).toContain("The plugin “files” wants to perform an action.");
    await p.page.keyboard.press("Escape");
    await p.ask("command", commandAsk);
    await until(async () => (await p.dialog())?.title === "Allow the system command?", "the English command title", WAIT_MS);
    await p.ask("file", { ...fileAsk, diff: null });
    const russianLeft = () =>
      p.page.evaluate(() => {
        const d = document.querySelector(".approval-dialog")!;
        const walker = document.createTreeWalker(d, NodeFilter.SHOW_TEXT);
        const found: string[] = [];
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          if (/[\u0400-\u04FF]/.test(n.textContent ?? "") && !n.parentElement?.closest("[data-no-translate], pre")) found.push(n.textContent!);
        }
        return found;
      });
    await until(async () => (await russianLeft()).length === 0, "no Russian in the command dialog", WAIT_MS);
    await p.page.keyboard.press("Escape");
    await until(async () => (await p.dialog())?.title === "The model wants to change a file. Review the edits before applying them.", "the English file dialog", WAIT_MS);
    await until(async () => (await russianLeft()).length === 0, "no Russian in the file dialog", WAIT_MS);
    expect(await p.page.locator(".approval-dialog").innerText()).toContain("The file is too large or binary — the difference cannot be shown.");
    p.assertClean();
    await p.context.close();
  });
});
