// The runtime stand-in as the managed runtime of the suite program's HOME
// (support/suite.mjs), for the window tests of chats on a local model: the
// stand-in pair installed under ~/.kavorent with two models ("growable",
// whose own window is 16,384 tokens and that lists no thinking, and
// "thinker"), started and stopped through the runtime manager's commands,
// chosen as the chats' model, and its behaviour switches
// (`setStandInMode("token-delay-ms:150\n")`).
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, mkdirSync, renameSync, writeFileSync } from "node:fs";
import path from "node:path";

import { suiteHome } from "./suite.mjs";
import { freePort, waitFor } from "../webdriver.mjs";

const standIn = process.env.ZENDRIK_RUNTIME_STAND_IN;
const WAIT_MS = 60000;
export const MODEL = "growable";
export const THINKER = "thinker";
export const SETTINGS = "zendrik_desktop_settings_v1";

// The stand-in reads its switches from the runtime's data folder in HOME.
export function setStandInMode(text) {
  const folder = path.join(suiteHome().root, ".kavorent");
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, "stand-in.mode"), text);
}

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

export const system = async (base) => (await fetch(`${base}/api/system`)).json();

// The settings name the runtime at `base` with the window `contextLength`,
// `model` is chosen, and the page reloads; resolves once `selector` shows.
export async function chooseModel(session, base, contextLength, model, selector) {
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
export async function withRuntime(session, contextLength, body) {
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
