// The chat's composer with a model of the local runtime, in the real window
// against the runtime stand-in managed from the program's HOME:
// - with the runtime's window at 2,048 tokens the chat's guard blocks and
//   offers "Увеличить до 8k"; the action writes the runtime's window and
//   restarts the runtime, which then runs with 8,192 tokens;
// - a model whose capabilities leave out thinking shows why the reasoning
//   effort does nothing, and its run's binding carries no effort, while a
//   model that thinks gets the chosen level.
//
// Runs in the suite e2e/suites/runtime_window.test.mjs, on its program
// (support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program, ZENDRIK_RUNTIME_STAND_IN the
// stand-in runtime (its worker lies beside it).
import assert from "node:assert/strict";
import { test } from "node:test";

import { FIELD, recordedPayloads, typeAndEnter } from "./support/chat.mjs";
import { chooseModel, MODEL, SETTINGS, system, THINKER, withRuntime } from "./support/runtime-home.mjs";
import { useAccount } from "./support/suite.mjs";
import { waitFor } from "./webdriver.mjs";

const WAIT_MS = 60000;

test("the guard's offer raises the runtime's window and restarts the runtime with it", async () => {
  const { session } = await useAccount("runtime-growth");
  await withRuntime(session, 2048, async (base) => {
    // The runtime's first answer: under load its listener may come up just
    // after the start command has answered.
    const first = await waitFor(() => system(base).catch(() => null), { what: "the runtime's first answer", timeoutMs: WAIT_MS });
    assert.equal(first.context_size, 2048);
    const grow = ".chat-view .context-guard__grow";
    await chooseModel(session, base, 2048, MODEL, grow);
    assert.equal(await session.execute("return document.querySelector('.chat-view .context-guard__banner').dataset.level;"), "block");
    assert.equal(await session.execute("return document.querySelector(arguments[0]).textContent;", [grow]), "Увеличить до 8k");
    await session.click(grow);

    // The setting, then the runtime restarted with it.
    await waitFor(() => session.execute("return JSON.parse(localStorage.getItem(arguments[0])).runtime.contextLength === 8192;", [SETTINGS]), {
      what: "the runtime's window in the settings",
      timeoutMs: WAIT_MS,
    });
    await waitFor(async () => ((await system(base).catch(() => null))?.context_size === 8192 ? true : null), {
      what: "the runtime restarted with 8,192 tokens",
      timeoutMs: WAIT_MS,
    });
    // The window no longer blocks: the banner is gone.
    await waitFor(() => session.execute("return !document.querySelector('.chat-view .context-guard__banner');"), {
      what: "the guard cleared",
      timeoutMs: WAIT_MS,
    });
  });
});

test("a runtime model without thinking shows why the effort does nothing and gets none; a thinking one gets the chosen level", async () => {
  const { session, user, engineFolder } = await useAccount("runtime-effort");
  await withRuntime(session, 16384, async (base) => {
    const note = ".chat-view .effort-slider [data-note]";
    await chooseModel(session, base, 16384, MODEL, note);
    assert.equal(await session.execute("return document.querySelector(arguments[0]).textContent;", [note]), "Эта модель не поддерживает рассуждение, поэтому усилие ни на что не влияет.");
    assert.equal(await session.execute("return document.querySelectorAll('.chat-view .effort-slider input').length;"), 0);

    // A level chosen for the chat stays unsent while its model cannot reason.
    const chatId = await session.execute("return document.querySelector('.chat-view').dataset.chatId;");
    await session.execute("localStorage.setItem(arguments[0], JSON.stringify('high')); return true;", [
      `zendrik-desktop.chat.reasoning-effort.${encodeURIComponent(user.id)}/${encodeURIComponent(chatId)}`,
    ]);
    const startOf = async (text) => {
      const before = recordedPayloads(engineFolder).filter((p) => p.command === "Start").length;
      await session.find(FIELD, { timeoutMs: WAIT_MS });
      await typeAndEnter(session, text);
      return waitFor(() => recordedPayloads(engineFolder).filter((p) => p.command === "Start")[before] ?? null, { what: `the Start of ${text}`, timeoutMs: WAIT_MS });
    };
    const plain = await startOf("Без рассуждения");
    assert.equal(plain.request.binding.model, MODEL);
    assert.equal("reasoningEffort" in plain.request.binding, false, JSON.stringify(plain.request.binding));

    // The model that thinks: the slider, and the chosen level in the binding.
    await waitFor(() => session.execute("return document.querySelector('.chat-view .composer-action')?.textContent === 'Отправить';"), {
      what: "the first reply's end",
      timeoutMs: WAIT_MS,
    });
    await session.click('//button[@aria-label="Выбрать модель"]');
    await session.click(`//*[contains(@class,"model-menu__row")][.//*[contains(@class,"model-menu__name") and normalize-space(.)="${THINKER}"]]`);
    await waitFor(() => session.execute("return document.querySelectorAll('.chat-view .effort-slider input[type=range]').length === 1;"), {
      what: "the slider of the thinking model",
      timeoutMs: WAIT_MS,
    });
    const thinking = await startOf("С рассуждением");
    assert.equal(thinking.request.binding.model, THINKER);
    assert.equal(thinking.request.binding.reasoningEffort, "high");
  });
});
