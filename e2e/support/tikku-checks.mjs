// The chat's mascot in the real window, on a slow reply of the runtime
// stand-in: its canvas shows while the reply streams and is gone once the
// reply's closing scene has ended; after "Присутствие" is set to
// "Не отображается" in the settings, the next slow reply shows no figure.
//
// `checkTikkuInWindow(session, { setMode })` runs on a workspace whose chats'
// model is the runtime stand-in with a composer open; `setMode` writes the
// stand-in's behaviour switches. It leaves the stand-in's switches empty.
import assert from "node:assert/strict";

import { actionLabel, FIELD, typeAndEnter, waitForIdle } from "./chat.mjs";
import { Session, waitFor } from "../webdriver.mjs";

const WAIT_MS = 60000;
const FIGURE = ".chat-view .tikku-figure canvas";
// Long enough that the echoed reply streams for seconds at 150 ms a token.
const SLOW_TEXT = "Расскажи по шагам, как Tikku показывает работу модели, пока ответ идёт медленно и долго, слово за словом";

const figureShown = (session) => session.execute("return !!document.querySelector(arguments[0]);", [FIGURE]);

// Sends `text` and waits until its reply streams ("Остановить").
async function sendSlow(session, text) {
  await session.find(FIELD, { timeoutMs: WAIT_MS });
  await typeAndEnter(session, text);
  await waitFor(async () => (await actionLabel(session)) === "Остановить", { what: "the slow reply streaming", timeoutMs: WAIT_MS });
}

// The status line's elapsed time, once it has reached a whole second.
const aSecondIn = (session) =>
  waitFor(() => session.execute("const t = document.querySelector('.activity-status__time')?.textContent ?? ''; return /^[1-9]/.test(t) ? t : null;"), {
    what: "a second of the slow reply",
    timeoutMs: WAIT_MS,
  });

export async function checkTikkuInWindow(session, { setMode }) {
  setMode("token-delay-ms:150\n");
  try {
    // The figure while the reply streams, gone after its closing scene.
    await sendSlow(session, SLOW_TEXT);
    await waitFor(() => figureShown(session), { what: "the figure while the reply streams", timeoutMs: WAIT_MS });
    assert.equal(await actionLabel(session), "Остановить", "the figure came while the reply still streamed");
    await waitForIdle(session);
    await waitFor(async () => !(await figureShown(session)), { what: "the figure gone after the closing scene", timeoutMs: WAIT_MS });

    // "Присутствие" → "Не отображается", chosen in "Основные".
    await session.click('.sidebar__footer button[data-view="settings"]');
    const presence = "select[data-tikku-mode]";
    await session.find(presence, { timeoutMs: WAIT_MS });
    // WebDriver's click on an option chooses it, as picking it in the list does.
    await session.click(`${presence} option[value="off"]`);
    await waitFor(() => session.execute("return JSON.parse(localStorage.getItem('zendrik_desktop_settings_v1') || '{}').tikku?.mode === 'off';"), {
      what: "the presence stored as off",
      timeoutMs: WAIT_MS,
    });
    await session.click('//button[@aria-label="Назад"]');
    await session.click(Session.button("Новый чат"));

    await sendSlow(session, SLOW_TEXT);
    await aSecondIn(session);
    assert.equal(await figureShown(session), false, "no figure with the presence off");
    await waitForIdle(session);
    assert.equal(await figureShown(session), false, "no closing scene with the presence off");
  } finally {
    setMode("");
  }
}
