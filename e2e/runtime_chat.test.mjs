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
import { chmodSync, copyFileSync, mkdirSync, renameSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { FIELD, recordedPayloads, typeAndEnter } from "./support/chat.mjs";
import { suiteHome, useAccount } from "./support/suite.mjs";
import { freePort, waitFor } from "./webdriver.mjs";

const standIn = process.env.ZENDRIK_RUNTIME_STAND_IN;
const WAIT_MS = 60000;
const MODEL = "growable";
const THINKER = "thinker";
const SETTINGS = "zendrik_desktop_settings_v1";

// The stand-in pair as the managed runtime of the program's HOME, with a
// model whose own window is 16,384 tokens and that lists no thinking, and
// one that thinks.
function installStandIn(root) {
  const bin = path.join(root, ".kavorent", "bin");
  mkdirSync(bin, { recursive: true });
  const worker = path.join(path.dirname(standIn), path.basename(standIn).replace("kavorent-runtime", "kavorent-worker"));
  // Copied beside and renamed over: a runtime of an earlier test may still
  // be running from the old file, which cannot be written while it runs.
  for (const [from, name] of [[standIn, "kavorent-runtime"], [worker, "kavorent-worker"]]) {
    const next = path.join(bin, `.${name}.next`);
    copyFileSync(from, next);
    chmodSync(next, 0o755);
    renameSync(next, path.join(bin, name));
  }
  const models = path.join(root, ".kavorent", "models");
  mkdirSync(models, { recursive: true });
  writeFileSync(path.join(models, "registry.json"), JSON.stringify({
    models: [MODEL, THINKER].map((id) => ({
      id,
      name: id,
      status: "ready",
      filename: `${id}.gguf`,
      training_context: 32768,
      recommended_settings: { context_size: 16384 },
      capabilities: { chat: true, thinking: id === THINKER },
    })),
  }));
}

const system = async (base) => (await fetch(`${base}/api/system`)).json();

// The settings name the runtime at `base` with the window `contextLength`,
// `model` is chosen, and the page reloads; resolves once `selector` shows.
async function chooseModel(session, base, contextLength, model, selector) {
  await session.execute(
    `const [key, base, contextLength, model] = arguments;
     const settings = JSON.parse(localStorage.getItem(key) || "{}");
     settings.runtime = { ...(settings.runtime || {}), baseUrl: base, contextLength };
     localStorage.setItem(key, JSON.stringify(settings));
     localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify(model));
     window.__beforeReload = true;
     setTimeout(() => location.reload(), 0);
     return true;`,
    [SETTINGS, base, contextLength, model],
  );
  await waitFor(() => session.execute("return !window.__beforeReload && !!document.querySelector(arguments[0]);", [selector]), {
    what: selector,
    timeoutMs: WAIT_MS,
  });
}

// The manager refuses a start or a stop while another start (a restart the
// page asked for included) is still under way: the call is made again until
// that one has ended.
const BUSY = "Установка или запуск runtime уже идёт";
const whenFree = (session, command, payload) =>
  waitFor(async () => {
    const answer = await session.invoke(command, { payload });
    return !answer.ok && String(answer.error).includes(BUSY) ? null : answer;
  }, { what: `${command} taken`, timeoutMs: WAIT_MS });

// Starts the managed runtime at a free port with the window
// `contextLength`, runs `body(base)`, and stops the runtime.
async function withRuntime(session, contextLength, body) {
  installStandIn(suiteHome().root);
  const base = `http://127.0.0.1:${await freePort()}`;
  const started = await whenFree(session, "runtime_manager_start", { baseUrl: base, contextLength });
  assert.equal(started.ok, true, JSON.stringify(started));
  try {
    await body(base);
  } finally {
    const stopped = await whenFree(session, "runtime_manager_stop", { baseUrl: base });
    assert.equal(stopped.ok, true, JSON.stringify(stopped));
  }
  await waitFor(async () => ((await system(base).catch(() => null)) === null ? true : null), { what: "the runtime stopped", timeoutMs: WAIT_MS });
}

test("the guard's offer raises the runtime's window and restarts the runtime with it", async () => {
  const { session } = await useAccount("runtime-growth");
  await withRuntime(session, 2048, async (base) => {
    assert.equal((await system(base)).context_size, 2048);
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
