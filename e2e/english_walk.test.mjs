// The interface in English, walked in the real window on a fresh profile:
// the welcome page, the e-mail sign-in (a wrong code among it), the second
// factor and every setup page, the workspace, a chat whose run waits for
// the approval of a file write and then finishes, the workbench's files and
// changes with the diff, the composer's, top bar's and side panel's menus,
// every settings section and the screens of the services the window draws
// itself (models, inbox, marketplace, notes, draw, design). On each screen
// one script gathers every visible text and translated attribute that keeps
// a Cyrillic letter outside user content (support/untranslated.mjs); the
// test fails with the whole list, each text with its screen and where it is.
//
// The walk drives the workspace in Russian, where the shared helpers find
// their controls by their Russian labels, and turns the page to English
// (its language switch) for each screen it reads.
//
// Run under tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY names the
// program, ZENDRIK_RUNTIME_STAND_IN the runtime stand-in (the chat's model).
import assert from "node:assert/strict";
import { test } from "node:test";

import { createRoad, WAIT_MS } from "./main-road/road.mjs";
import { approvalDialog, chooseAccessMode, retype, Session, shows } from "./main-road/ui.mjs";
import { reloadWithRuntimeAutoStartOff } from "./runtime_settings.mjs";
import { chooseRuntimeModel, openProjectChat, PROJECT_ID, PROJECT_NAME, typeAndEnter, waitForIdle, waitForReply, waitForWorkspace } from "./support/chat.mjs";
import { describeUntranslated, untranslatedTexts } from "./support/untranslated.mjs";
import { keyActions, onScreen, openFilesTab } from "./support/workbench.mjs";
import { waitFor } from "./webdriver.mjs";

// The account the Zendrik ID stand-in knows.
const EMAIL = "ada@example.test";
const SECOND_FACTOR = "135790";
const SETTINGS = "zendrik_desktop_settings_v1";

const language = (session) => session.execute("return document.documentElement.lang;");

// Turns the workspace's page to `wanted` by its language switch.
async function turnTo(session, wanted) {
  if ((await language(session)) === wanted) return;
  await session.execute("document.querySelector('.language-switch').click(); return true;");
  await waitFor(async () => (await language(session)) === wanted, { what: `the page in ${wanted}`, timeoutMs: WAIT_MS });
}

// Stores English in the settings record before the first screens, which
// read it when the page loads.
async function englishFromTheStart(session) {
  await session.execute(
    `const record = JSON.parse(localStorage.getItem(arguments[0]) || "{}");
     record.general = { ...(record.general || {}), language: "en" };
     localStorage.setItem(arguments[0], JSON.stringify(record));
     window.__beforeReload = true;
     setTimeout(() => location.reload(), 0);
     return true;`,
    [SETTINGS],
  );
  await waitFor(async () => !(await session.execute("return window.__beforeReload === true;")) && (await language(session)) === "en", {
    what: "the reloaded page in English",
    timeoutMs: WAIT_MS,
  });
}

// Waits until the settings section `id` shows its own content.
const settingsSection = (session, id) =>
  waitFor(
    () =>
      session.execute(
        `const section = document.querySelector('.settings-view__section[data-section="' + arguments[0] + '"]');
         return !!section && section.childElementCount > 0 && !section.querySelector(":scope > [role=status]");`,
        [id],
      ),
    { what: `the settings section ${id}`, timeoutMs: WAIT_MS },
  );

test("every screen of the English interface shows its own texts in English", async (t) => {
  const road = await createRoad();
  const found = [];
  // The parts build on each other: after a failed one the rest are skipped.
  let failed = null;
  const part = (name, walk) =>
    t.test(name, failed ? { skip: `after ${failed}` } : {}, async () => {
      try {
        await walk();
      } catch (error) {
        failed = name;
        throw error;
      }
    });
  // Gathers what the screen shows now, in English.
  const read = async (screen) => {
    found.push(...(await untranslatedTexts(road.session, screen)));
  };
  try {
    const id = await road.standIn("zendrik-id");
    const runtime = await road.standIn("runtime");
    await id.post("/__email", { mfa: { email: EMAIL, code: SECOND_FACTOR } });
    const session = await road.start();
    await reloadWithRuntimeAutoStartOff(session, waitFor);
    await englishFromTheStart(session);

    await part("sign-in and setup", async () => {
      await shows(session, ".welcome", "the welcome page");
      await read("welcome");
      await session.click(".welcome button.button--primary");
      await session.type("input[type=email]", EMAIL);
      await read("sign-in: e-mail");
      await session.key("Enter");
      await shows(session, "input[autocomplete=one-time-code]", "the code field");
      await read("sign-in: code");
      await session.type("input[autocomplete=one-time-code]", "000000");
      await session.key("Enter");
      await shows(session, ".signin .form-error", "the wrong code's error");
      await read("sign-in: wrong code");
      const outbox = await id.get(`/__outbox?to=${encodeURIComponent(EMAIL)}`);
      await retype(session, "input[autocomplete=one-time-code]", outbox.codes.at(-1).code);
      await shows(session, ".signin[data-stage=mfa]", "the second factor");
      await read("sign-in: second factor");
      await session.type("input[autocomplete=one-time-code]", SECOND_FACTOR);
      await session.key("Enter");
      await shows(session, ".setup", "setup");
      // Every setup page by its primary button, to the workspace.
      for (let page = await session.execute("return document.querySelector('.setup')?.dataset.page ?? null;"); page !== null; ) {
        await read(`setup: ${page}`);
        await session.click(".setup__actions .button--primary");
        const from = page;
        page = await waitFor(
          () =>
            session.execute(
              `const setup = document.querySelector(".setup");
               if (!setup) return document.querySelector(".workspace") ? { page: null } : null;
               return setup.dataset.page !== arguments[0] ? { page: setup.dataset.page } : null;`,
              [from],
            ),
          { what: `the page after setup's ${from}`, timeoutMs: WAIT_MS },
        ).then((next) => next.page);
      }
      await shows(session, ".workspace", "the workspace");
      await read("workspace");
    });

    await part("a chat whose run waits for an approval, then finishes", async () => {
      const account = await session.execute(`return JSON.parse(localStorage.getItem("zendrik_desktop_state")).user.id;`);
      await chooseRuntimeModel(session, runtime.relay.base, {
        account,
        projects: [{ id: PROJECT_ID, name: PROJECT_NAME, createdAt: Date.now(), path: road.project, pinned: false }],
      });
      await waitForWorkspace(session, { selector: `.workspace .chat-folder[data-project-id="${PROJECT_ID}"]`, what: "the workspace with the project" });
      await turnTo(session, "ru");
      const chatId = await openProjectChat(session);
      await chooseAccessMode(session, "Вручную");
      await typeAndEnter(session, `tool:project_write_file ${JSON.stringify({ path: "план.md", content: "первая строка\nвторая строка\n" })}`);
      await approvalDialog(session, "fileChange");
      await turnTo(session, "en");
      await read("chat: the file write waiting for approval");
      await turnTo(session, "ru");
      await session.click(Session.button("Применить"));
      await waitForReply(session, (text) => text.includes("tool result:"), "the model's answer after the write");
      await waitForIdle(session);
      await turnTo(session, "en");
      // The reply's work, folded under its duration, unfolded to be read.
      const fold = '//*[contains(@class,"chat-message--assistant")][last()]//summary[contains(@class,"chat-work__header")]';
      await onScreen(session, fold);
      await session.click(fold);
      await onScreen(session, '//*[contains(@class,"chat-message--assistant")][last()]//details[contains(@class,"chat-work")][@open]//*[contains(@class,"activity-row")]');
      await read("chat: the finished reply");

      await turnTo(session, "ru");
      await openFilesTab(session, chatId);
      await onScreen(session, '//*[@role="treeitem"][contains(., "план.md")]');
      await turnTo(session, "en");
      await read("workbench: files");
      // The changes tab: Ctrl+Shift+G from the composer.
      await session.click(`.chat-view[data-chat-id="${chatId}"] textarea`);
      const chord = ["\uE009", "\uE008", "G"];
      await keyActions(session, [...chord.map((value) => ({ type: "keyDown", value })), ...chord.reverse().map((value) => ({ type: "keyUp", value }))]);
      await onScreen(session, '.changes-files__file[data-path="план.md"]');
      await session.click('.changes-files__file[data-path="план.md"]');
      await onScreen(session, ".changes-diff__hunk");
      await read("workbench: changes with the diff");
    });

    await part("menus of the composer, the top bar and the side panel", async () => {
      await turnTo(session, "en");
      // Each menu by its place: the labels of its button are translated.
      for (const [what, opener, list] of [
        ["the access mode", ".chat-view .composer-bar > button:nth-of-type(2)", ".chat-view .composer-bar ul[role=menu]"],
        ["the model", ".chat-view .composer-bar > button:nth-of-type(3)", ".chat-view [role=option]"],
        ["the chat's actions", ".top-bar__chat-actions > button", ".top-bar__chat-actions .chat-menu__list"],
        ["the project's actions", `.chat-folder[data-project-id="${PROJECT_ID}"] .chat-menu > button`, ".chat-folder .chat-menu__list"],
        ["the chat row's actions", ".chat-row .chat-menu > button", ".chat-row .chat-menu__list"],
      ]) {
        await session.click(opener);
        await onScreen(session, list);
        await read(`menu: ${what}`);
        // Each opener closes its menu again.
        await session.click(opener);
        await waitFor(() => session.execute("return !document.querySelector(arguments[0]);", [list]), { what: `${what} menu closed`, timeoutMs: WAIT_MS });
      }
    });

    await part("every settings section, the services' screens", async () => {
      await turnTo(session, "en");
      await session.click('button[data-view="settings"]');
      await shows(session, ".settings-view__sections", "the settings");
      const sections = await session.execute("return [...document.querySelectorAll('.settings-view__sections [data-section]')].map((b) => b.dataset.section);");
      assert.ok(sections.length > 5, JSON.stringify(sections));
      for (const section of sections) {
        await session.click(`.settings-view__sections [data-section="${section}"]`);
        await settingsSection(session, section);
        await read(`settings: ${section}`);
      }
      await session.click(".top-bar__arrows button:first-child");
      // The services the window shows itself (the others are web pages).
      for (const [service, view] of [["models", "models"], ["inbox", "inbox"], ["plugins", "plugins"], ["notes", "notion"], ["draw", "draw"], ["design", "design"]]) {
        await session.click(`.service-switcher__item[data-service="${service}"]`);
        await shows(session, `.workspace__view[data-view="${view}"]`, `the ${service} screen`);
        await waitFor(() => session.execute("return document.querySelector('.workspace__view').innerText.trim() !== '' && !document.querySelector('.workspace__view [role=status][aria-busy=true]');"), {
          what: `the ${service} screen drawn`, timeoutMs: WAIT_MS,
        });
        await read(`service: ${service}`);
      }
    });
  } finally {
    await road.stop();
  }
  const problems = [...(failed ? [`the walk stopped at ${failed}`] : []), ...(found.length > 0 ? [describeUntranslated(found)] : [])];
  assert.equal(problems.length, 0, problems.join("\n"));
});
