// Model providers in the real window: by keyboard, cloud models on, the API
// provider enabled against the OpenAI-compatible stand-in, its key saved in
// gnome-keyring under the account, the connection checked (the stand-in sees
// the bearer) and its models listed; with cloud models off again the
// stand-in hears nothing more.
//
// Run under `xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session`;
// ZENDRIK_DESKTOP_BINARY names the program.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { seedState, startKeyring } from "./account.mjs";
import { makeHome, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const ACCOUNT = "u-models-e2e";
const KEY = "sk-e2e-models-0001";

function startProvider() {
  const child = spawn(process.execPath, [path.join(root, "stand-ins/openai-compatible/server.mjs"), "--plain"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  return new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (d) => {
      text += d;
      if (text.includes("\n")) {
        const ports = JSON.parse(text.split("\n")[0]);
        resolve({ base: `http://127.0.0.1:${ports.http}`, control: `http://127.0.0.1:${ports.control}`, child });
      }
    });
    child.once("exit", () => reject(new Error("the provider stand-in ended")));
  });
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  await new Promise((r) => child.once("exit", r));
}

// Focuses the element `selector` names and presses keys on it.
async function focus(session, selector) {
  await session.find(selector);
  await session.execute("document.querySelector(arguments[0]).focus(); return document.activeElement === document.querySelector(arguments[0]);", [selector]);
}

const text = (session, selector) => session.execute("return document.querySelector(arguments[0])?.innerText ?? '';", [selector]);

test("a provider is enabled, keyed and checked by keyboard; cloud off stops its requests", async () => {
  const home = makeHome();
  const provider = await startProvider();
  const stopKeyring = await startKeyring(home);
  const s = await startSession({ binary, env: { ...home.env, SHELL: "/bin/sh" }, log });
  const { session } = s;
  try {
    await seedState(session, { step: "workspace", user: { id: ACCOUNT, email: "models@example.test" } });
    await session.click('.sidebar [data-view="settings"]');

    // "Возможности" → "Облачные модели" on.
    await session.click('.settings-view__sections [data-section="capabilities"]');
    const cloudSwitch = '.settings-row[data-label="Облачные модели"] input[role=switch]';
    await focus(session, cloudSwitch);
    await session.key("Space");
    await waitFor(() => session.execute("return document.querySelector(arguments[0]).checked", [cloudSwitch]), { what: "cloud models on" });

    // "Модели" → the API card: enabled, base URL, key, check.
    await session.click('.settings-view__sections [data-section="models"]');
    const card = '.model-card[data-provider="api"]';
    await focus(session, `${card} input[role=switch]`);
    await session.key("Space");
    await focus(session, `${card} input[type=url]`);
    await session.execute("document.querySelector(arguments[0]).select(); return true;", [`${card} input[type=url]`]);
    await session.type(`${card} input[type=url]`, `${provider.base}/v1`);
    await session.key("Enter");
    await focus(session, `${card} input[type=password]`);
    await session.type(`${card} input[type=password]`, KEY);
    await session.key("Tab");
    await session.key("Enter");
    await waitFor(async () => (await text(session, `${card} [data-key-state]`)) === "Ключ сохранён в защищённом хранилище.", {
      what: "the key saved", timeoutMs: 30000,
    });

    const checkButton = `${card} .model-card__row button[title]`;
    await focus(session, checkButton);
    await session.key("Enter");
    await waitFor(async () => (await text(session, `${card} output`)).replace(/\s+/g, " ") === "Подключено, моделей: 5", {
      what: "the check's count", timeoutMs: 60000,
    });
    const seen = await (await fetch(`${provider.control}/requests`)).json();
    const models = seen.filter((r) => r.url === "/v1/models");
    assert.equal(models.length, 1);
    assert.deepEqual(models[0].headers.find(([k]) => k === "authorization"), ["authorization", `Bearer ${KEY}`]);

    const stored = spawnSync("secret-tool", ["lookup", "service", "Zendrik Desktop", "user", `account:${ACCOUNT}:modelProviders.api.apiKey`],
      { env: { ...process.env, ...home.env }, encoding: "utf8" }).stdout;
    assert.equal(stored, KEY);
    const storage = await session.execute("return JSON.stringify(localStorage);");
    assert.equal(storage.includes(KEY), false);

    // Cloud models off: the check refuses and the stand-in hears nothing more.
    await session.click('.settings-view__sections [data-section="capabilities"]');
    await focus(session, cloudSwitch);
    await session.key("Space");
    await session.click('.settings-view__sections [data-section="models"]');
    await focus(session, checkButton);
    await session.key("Enter");
    await waitFor(async () => (await text(session, `${card} output`)).startsWith("Облачные модели скрыты"), { what: "the refusal" });
    const after = await (await fetch(`${provider.control}/requests`)).json();
    assert.equal(after.length, seen.length);
  } finally {
    await s.stop();
    await stopKeyring();
    await stop(provider.child);
  }
});
