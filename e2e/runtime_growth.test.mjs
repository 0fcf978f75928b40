// The composer's offer to raise the local runtime's window, in the real
// window against the runtime stand-in managed from the program's HOME: with
// the runtime's window at 2,048 tokens the chat's guard blocks and offers
// "Увеличить до 8k"; the action writes the runtime's window and restarts
// the runtime, which then runs with 8,192 tokens.
//
// Runs in the suite e2e/suites/runtime_window.test.mjs, on its program
// (support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program, ZENDRIK_RUNTIME_STAND_IN the
// stand-in runtime (its worker lies beside it).
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { suiteHome, useAccount } from "./support/suite.mjs";
import { freePort, waitFor } from "./webdriver.mjs";

const standIn = process.env.ZENDRIK_RUNTIME_STAND_IN;
const WAIT_MS = 60000;
const MODEL = "growable";

// The stand-in pair as the managed runtime of the program's HOME, with one
// model whose own window is 16,384 tokens.
function installStandIn(root) {
  const bin = path.join(root, ".kavorent", "bin");
  mkdirSync(bin, { recursive: true });
  const worker = path.join(path.dirname(standIn), path.basename(standIn).replace("kavorent-runtime", "kavorent-worker"));
  for (const [from, name] of [[standIn, "kavorent-runtime"], [worker, "kavorent-worker"]]) {
    copyFileSync(from, path.join(bin, name));
    chmodSync(path.join(bin, name), 0o755);
  }
  const models = path.join(root, ".kavorent", "models");
  mkdirSync(models, { recursive: true });
  writeFileSync(path.join(models, "registry.json"), JSON.stringify({
    models: [{ id: MODEL, name: MODEL, status: "ready", filename: `${MODEL}.gguf`, training_context: 32768, recommended_settings: { context_size: 16384 } }],
  }));
}

const system = async (base) => (await fetch(`${base}/api/system`)).json();

test("the guard's offer raises the runtime's window and restarts the runtime with it", async () => {
  installStandIn(suiteHome().root);
  const { session } = await useAccount("runtime-growth");
  const base = `http://127.0.0.1:${await freePort()}`;
  const started = await session.invoke("runtime_manager_start", { payload: { baseUrl: base, contextLength: 2048 } });
  assert.equal(started.ok, true, JSON.stringify(started));
  try {
    assert.equal((await system(base)).context_size, 2048);
    await session.execute(
      `const [base, model] = arguments;
       const settings = JSON.parse(localStorage.getItem("zendrik_desktop_settings_v1") || "{}");
       settings.runtime = { ...(settings.runtime || {}), baseUrl: base, contextLength: 2048 };
       localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify(settings));
       localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify(model));
       window.__beforeReload = true;
       setTimeout(() => location.reload(), 0);
       return true;`,
      [base, MODEL],
    );
    const grow = ".chat-view .context-guard__grow";
    await waitFor(() => session.execute("return !window.__beforeReload && !!document.querySelector(arguments[0]);", [grow]), {
      what: "the offer to raise the runtime's window",
      timeoutMs: WAIT_MS,
    });
    assert.equal(await session.execute("return document.querySelector('.chat-view .context-guard__banner').dataset.level;"), "block");
    assert.equal(await session.execute("return document.querySelector(arguments[0]).textContent;", [grow]), "Увеличить до 8k");
    await session.click(grow);

    // The setting, then the runtime restarted with it.
    await waitFor(
      () => session.execute("return JSON.parse(localStorage.getItem('zendrik_desktop_settings_v1')).runtime.contextLength === 8192;"),
      { what: "the runtime's window in the settings", timeoutMs: WAIT_MS },
    );
    await waitFor(async () => ((await system(base).catch(() => null))?.context_size === 8192 ? true : null), {
      what: "the runtime restarted with 8,192 tokens",
      timeoutMs: WAIT_MS,
    });
    // The window no longer blocks: the banner is gone.
    await waitFor(() => session.execute("return !document.querySelector('.chat-view .context-guard__banner');"), {
      what: "the guard cleared",
      timeoutMs: WAIT_MS,
    });
  } finally {
    const stopped = await session.invoke("runtime_manager_stop", { payload: { baseUrl: base } });
    assert.equal(stopped.ok, true, JSON.stringify(stopped));
  }
  await waitFor(async () => ((await system(base).catch(() => null)) === null ? true : null), { what: "the runtime stopped", timeoutMs: WAIT_MS });
});
