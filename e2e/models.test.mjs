// Model providers in the real window: by keyboard, cloud models on, the API
// provider enabled against the OpenAI-compatible stand-in, its key saved in
// gnome-keyring under the account, the connection checked (the stand-in sees
// the bearer) and its models listed; with cloud models off again the
// stand-in hears nothing more. Reziv through the relay and GigaChat through
// the local proxy, both to HTTPS stand-ins trusted through a test CA, and a
// Reziv model hidden in the checklist that stays hidden after a restart on
// another relay port, and with cloud models off neither is asked again while
// the models view follows the refreshing list, showing a local provider's
// models on its card. A model step streamed in WebKit from the runtime
// stand-in through the product's own model-call chunk.
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_DESKTOP_BINARY names the program, ZENDRIK_RUNTIME_STAND_IN the
// runtime stand-in.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, rmSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { seedState, startKeyring } from "./account.mjs";
import { builtModulePath } from "./support/page-module.mjs";
import { programPids } from "./support/program-pids.mjs";
import { freePort, makeHome, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

// Whether a socket listens on the loopback `port` (/proc/net/tcp and tcp6,
// state 0A).
function listening(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, "0");
  return ["/proc/net/tcp", "/proc/net/tcp6"].some((file) => {
    try {
      return readFileSync(file, "utf8").split("\n").slice(1).some((line) => {
        const [, local, , state] = line.trim().split(/\s+/);
        return state === "0A" && local?.endsWith(`:${hex}`);
      });
    } catch {
      return false;
    }
  });
}

const ACCOUNT = "u-models-e2e";
const KEY = "sk-e2e-models-0001";

// A node stand-in; resolves with {ports, child} once it printed its ports.
function startStandIn(script, args) {
  const child = spawn(process.execPath, [path.join(root, "stand-ins", script), ...args], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  return new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve({ ports: JSON.parse(text.split("\n")[0]), child });
    });
    child.once("exit", () => reject(new Error(`the stand-in ${script} ended`)));
  });
}

async function startProvider() {
  const { ports, child } = await startStandIn("openai-compatible/server.mjs", ["--plain"]);
  return { base: `http://127.0.0.1:${ports.http}`, control: `http://127.0.0.1:${ports.control}`, child };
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

// By keyboard on a provider's card: the switch on, the base URL typed over
// the one shown, the key saved.
async function keyProvider(session, card, base, key) {
  await focus(session, `${card} input[role=switch]`);
  await session.key("Space");
  await waitFor(() => session.execute("return document.querySelector(arguments[0]).checked", [`${card} input[role=switch]`]), {
    what: "the provider on",
  });
  await focus(session, `${card} input[type=url]`);
  await session.execute("document.querySelector(arguments[0]).select(); return true;", [`${card} input[type=url]`]);
  await session.type(`${card} input[type=url]`, base);
  await session.key("Enter");
  await focus(session, `${card} input[type=password]`);
  await session.type(`${card} input[type=password]`, key);
  await session.key("Tab");
  await session.key("Enter");
  await waitFor(async () => (await text(session, `${card} [data-key-state]`)) === "Ключ сохранён в защищённом хранилище.", {
    what: "the key saved", timeoutMs: 30000,
  });
}

// Presses "Проверить" on the card and waits for the text it shows.
async function checkConnection(session, card, expected) {
  await focus(session, `${card} .model-card__row button[title]`);
  await session.key("Enter");
  let shown = "";
  await waitFor(async () => (shown = (await text(session, `${card} output`)).replace(/\s+/g, " ")) === expected, {
    what: `"${expected}" on ${card}`, timeoutMs: 60000,
  }).catch((e) => {
    throw new Error(`${e.message}; shown: "${shown}"`);
  });
}

const storedKey = (home, provider) =>
  spawnSync("secret-tool", ["lookup", "service", "Zendrik Desktop", "user", `account:${ACCOUNT}:modelProviders.${provider}.apiKey`],
    { env: { ...process.env, ...home.env }, encoding: "utf8" }).stdout;

// The loopback URL the relay answers for the upstream, as the page gets it.
async function relayUrl(session, upstream) {
  const answer = await session.invoke("relay_proxy_url", { upstream });
  assert.ok(answer.ok, JSON.stringify(answer));
  return new URL(answer.value);
}

test("a provider is enabled, keyed and checked by keyboard; cloud off stops its requests", async () => {
  const home = makeHome();
  const provider = await startProvider();
  const stopKeyring = await startKeyring(home);
  let s = null;
  try {
    s = await startSession({ binary, env: { ...home.env, SHELL: "/bin/sh" }, log });
    const { session } = s;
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
    await keyProvider(session, card, `${provider.base}/v1`, KEY);
    const checkButton = `${card} .model-card__row button[title]`;
    await checkConnection(session, card, "Подключено, моделей: 5");
    const seen = await (await fetch(`${provider.control}/requests`)).json();
    const models = seen.filter((r) => r.url === "/v1/models");
    assert.equal(models.length, 1);
    assert.deepEqual(models[0].headers.find(([k]) => k === "authorization"), ["authorization", `Bearer ${KEY}`]);

    assert.equal(storedKey(home, "api"), KEY);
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
    await s?.stop();
    await stopKeyring();
    await stop(provider.child);
    home.remove();
  }
});

// The states of the visible-models checklist on a card, in its order.
const checklist = (session, card) =>
  session.execute(
    "return [...document.querySelectorAll(arguments[0] + ' .model-card__visible label')].map((l) => [l.innerText.trim(), l.querySelector('input').checked]);",
    [card],
  );

test("Reziv through the relay and GigaChat through the proxy are checked; a hidden Reziv model stays hidden on a new relay port; cloud off asks them nothing more", async () => {
  const home = makeHome();
  const caDir = path.join(home.root, "ca");
  const made = spawnSync("bash", [path.join(root, "tests/support/make-test-ca.sh"), caDir], { stdio: "ignore" });
  assert.equal(made.status, 0, "the test CA");
  const tls = ["--cert", path.join(caDir, "server.pem"), "--key", path.join(caDir, "server.key")];
  const reziv = await startStandIn("openai-compatible/server.mjs", tls);
  const giga = await startStandIn("gigachat/server.mjs", tls);
  const gigaBase = `https://127.0.0.1:${giga.ports.api}/api/v1`;
  const env = {
    ...home.env,
    SHELL: "/bin/sh",
    ZENDRIK_EXTRA_CA_FILE: path.join(caDir, "ca.pem"),
    ZENDRIK_GIGACHAT_API_BASE: gigaBase,
    ZENDRIK_GIGACHAT_SECOND_BASE: `https://127.0.0.1:${giga.ports.second}/v1`,
    ZENDRIK_GIGACHAT_OAUTH_URL: `https://127.0.0.1:${giga.ports.oauth}/api/v2/oauth`,
  };
  const rezivUpstream = `https://127.0.0.1:${reziv.ports.https}/v1`;
  const rezivCard = '.model-card[data-provider="reziv"]';
  const gigaCard = '.model-card[data-provider="gigachat"]';
  const stopKeyring = await startKeyring(home);
  let blocker = null;
  let ollama = null;
  let s = null;
  try {
    s = await startSession({ binary, env, log });
    await seedState(s.session, { step: "workspace", user: { id: ACCOUNT, email: "models@example.test" } });
    let { session } = s;
    await session.click('.sidebar [data-view="settings"]');
    await session.click('.settings-view__sections [data-section="capabilities"]');
    const cloudSwitch = '.settings-row[data-label="Облачные модели"] input[role=switch]';
    await focus(session, cloudSwitch);
    await session.key("Space");
    await waitFor(() => session.execute("return document.querySelector(arguments[0]).checked", [cloudSwitch]), { what: "cloud models on" });
    await session.click('.settings-view__sections [data-section="models"]');

    await keyProvider(session, rezivCard, rezivUpstream, "sk-reziv-e2e-0002");
    await checkConnection(session, rezivCard, "Подключено, моделей: 5");
    const seen = await (await fetch(`http://127.0.0.1:${reziv.ports.control}/requests`)).json();
    // The check asks once; the models list's own refresh (every 5 s while
    // the section shows it) may have asked too, with the same key.
    const listed = seen.filter((r) => r.url === "/v1/models");
    assert.ok(listed.length >= 1, "the check asked for the models");
    for (const request of listed) {
      assert.deepEqual(request.headers.find(([k]) => k === "authorization"), ["authorization", "Bearer sk-reziv-e2e-0002"]);
    }

    await keyProvider(session, gigaCard, gigaBase, "giga-e2e-credentials");
    // The stand-in's two models, and the proxy's one from the early-access host.
    await checkConnection(session, gigaCard, "Подключено, моделей: 3");
    const gigaSeen = await (await fetch(`http://127.0.0.1:${giga.ports.control}/requests`)).json();
    const gigaListed = gigaSeen.filter((r) => r.url.endsWith("/models"));
    assert.ok(gigaListed.length >= 1, "the check asked for the models");
    for (const request of gigaListed) {
      const bearer = request.headers.find(([k]) => k.toLowerCase() === "authorization")?.[1] ?? "";
      assert.ok(bearer.startsWith("Bearer tok-giga-e2e-credentials-"), bearer);
    }

    assert.equal(storedKey(home, "reziv"), "sk-reziv-e2e-0002");
    assert.equal(storedKey(home, "gigachat"), "giga-e2e-credentials");

    // The second Reziv model hidden by keyboard.
    const before = await checklist(session, rezivCard);
    assert.equal(before.length, 5);
    const second = `${rezivCard} .model-card__visible label:nth-of-type(2) input`;
    await focus(session, second);
    await session.key("Space");
    await waitFor(async () => (await checklist(session, rezivCard))[1][1] === false, { what: "the model hidden" });
    const hidden = await checklist(session, rezivCard);
    const oldRelay = await relayUrl(session, rezivUpstream);

    // A restart whose relay cannot take its former port.
    const running = programPids(home);
    assert.ok(running.length > 0, "the first program's processes found");
    await s.stop();
    await waitFor(() => running.every((pid) => !readdirSync("/proc").includes(pid)), {
      what: "the first program ended", timeoutMs: 120000,
    });
    rmSync(path.join(home.env.XDG_CONFIG_HOME, "com.zendrik.desktop", ".window-state.json"), { force: true });
    // Taken as soon as the ended program's listener is gone. On a busy
    // machine another process's connection may get the freed port as its
    // own local port first: then nothing listens on it, no one can bind it,
    // the relay included, and the restart goes on without a blocker.
    const taken = await waitFor(() => new Promise((resolve) => {
      const server = net.createServer();
      server.once("error", () => resolve(listening(Number(oldRelay.port)) ? null : "held by a connection"));
      server.listen(Number(oldRelay.port), "127.0.0.1", () => resolve(server));
    }), { what: "the former relay port free", timeoutMs: 60000 });
    blocker = typeof taken === "string" ? null : taken;
    s = await startSession({ binary, env, log });
    session = s.session;
    // The same account's workspace from the page storage the first run left,
    // reopened on the settings view it ended on.
    await waitFor(() => session.execute(
      "return window.innerWidth >= 980 && !!document.querySelector('.workspace .settings-view__sections') && !!window.__zendrikShell"), {
      what: "the settings view again", timeoutMs: 60000,
    });
    const newRelay = await relayUrl(session, rezivUpstream);
    assert.notEqual(newRelay.port, oldRelay.port);
    assert.equal(newRelay.pathname, oldRelay.pathname);
    await session.click('.settings-view__sections [data-section="models"]');
    await checkConnection(session, rezivCard, "Подключено, моделей: 5");
    assert.deepEqual(await checklist(session, rezivCard), hidden);

    // Cloud models off by keyboard: the models view, open by itself, follows
    // the merged list as it refreshes from a local Ollama stand-in, shows
    // its models on the Ollama card and never again asks the relay's
    // upstream or the GigaChat stand-in.
    ollama = await startStandIn("openai-compatible/server.mjs", ["--plain", "--cors", await session.execute("return location.origin;")]);
    const ollamaCard = '.model-card[data-provider="ollama"]';
    await focus(session, `${ollamaCard} input[type=url]`);
    await session.execute("document.querySelector(arguments[0]).select(); return true;", [`${ollamaCard} input[type=url]`]);
    await session.type(`${ollamaCard} input[type=url]`, `http://127.0.0.1:${ollama.ports.http}`);
    await session.key("Enter");
    await session.click('.settings-view__sections [data-section="capabilities"]');
    await focus(session, cloudSwitch);
    await session.key("Space");
    await waitFor(async () => !(await session.execute("return document.querySelector(arguments[0]).checked", [cloudSwitch])), { what: "cloud models off" });
    const requestsOf = async (ports) => (await (await fetch(`http://127.0.0.1:${ports.control}/requests`)).json()).length;
    const cloudBefore = [await requestsOf(reziv.ports), await requestsOf(giga.ports)];
    const tagsAsked = async () =>
      (await (await fetch(`http://127.0.0.1:${ollama.ports.control}/requests`)).json()).filter((r) => r.url === "/api/tags").length;
    await session.click('.settings-view__sections [data-section="models"]');
    const asked = await tagsAsked();
    const cardRows = () =>
      session.execute("return [...document.querySelectorAll('.model-card [data-model-id]')].map((r) => r.closest('.model-card').dataset.provider + ' ' + r.dataset.modelId);");
    await waitFor(async () => (await cardRows()).some((row) => row.startsWith("ollama ollama:")), {
      what: "the Ollama card listing its models", timeoutMs: 90000,
    });
    // The view's load and two refreshes, 5 s apart.
    await waitFor(async () => (await tagsAsked()) >= asked + 3, { what: "the list refreshed twice", timeoutMs: 90000 });
    const rows = await cardRows();
    assert.ok(!rows.some((row) => /^(reziv|gigachat|api|timeweb|codex) /.test(row)), JSON.stringify(rows));
    assert.deepEqual([await requestsOf(reziv.ports), await requestsOf(giga.ports)], cloudBefore);
  } finally {
    await s?.stop();
    if (blocker) await new Promise((r) => blocker.close(r));
    await stopKeyring();
    await stop(reziv.child);
    await stop(giga.child);
    if (ollama) await stop(ollama.child);
    home.remove();
  }
});

test("a model step streams in WebKit from the runtime through the model-call chunk", async () => {
  const runtime = process.env.ZENDRIK_RUNTIME_STAND_IN;
  assert.ok(runtime, "ZENDRIK_RUNTIME_STAND_IN names the runtime stand-in");
  const home = makeHome();
  let child = null;
  let s = null;
  try {
    s = await startSession({ binary, env: home.env, log });
    const { session } = s;
    await waitFor(() => session.execute("return document.readyState === 'complete'"), { what: "the page", timeoutMs: 60000 });
    const origin = await session.execute("return location.origin;");
    const configDir = path.join(home.root, ".kavorent");
    mkdirSync(configDir, { recursive: true });
    // A free port may be taken by another test before the stand-in binds
    // it; a stand-in that ended is started again on another port, and what
    // it said goes into the failure.
    let base = null;
    let said = "";
    for (let attempt = 0; attempt < 3 && base === null; attempt += 1) {
      const port = await freePort();
      child = spawn(runtime, [], {
        env: { HOME: home.root, KAVORENT_PORT: String(port), KAVORENT_CONFIG_DIR: configDir, CORS_ORIGINS: origin },
        stdio: ["ignore", "ignore", "pipe"],
      });
      child.stderr.on("data", (chunk) => (said += chunk));
      const started = child;
      const outcome = await waitFor(async () => {
        if (started.exitCode !== null || started.signalCode !== null) return "ended";
        return (await fetch(`http://127.0.0.1:${port}/api/status`).then((r) => r.ok, () => false)) ? "up" : null;
      }, { what: `the runtime stand-in (${said.slice(-400)})`, timeoutMs: 60000 });
      if (outcome === "up") base = `http://127.0.0.1:${port}`;
    }
    assert.ok(base, `the runtime stand-in ended three times: ${said.slice(-400)}`);

    const modulePath = "/" + builtModulePath("src/models/call/index.ts");
    const result = await session.execute(
      `const [modulePath, base] = arguments;
       return import(modulePath).then(async (call) => {
         const deltas = [];
         const settings = call.defaultSettings();
         const step = await call.modelStep({
           settings, provider: "kavorent", model: "stand-in-echo-1b",
           endpoint: { base, headers: {}, agent: false, loopbackProxy: false }, key: null,
           messages: [{ role: "user", content: "hello from the window" }],
           runtimeAutoContext: true,
           onDelta: (d) => deltas.push(d),
         }, { fetch: window.fetch.bind(window), clock: call.systemClock, adjustments: new call.AdjustmentStore() });
         return ({ text: step.text, finish: step.finishReason, window: step.budget.contextSize, deltas });
       }).catch((e) => ({ error: String(e && e.stack || e) }));`,
      [modulePath, base],
    );
    assert.equal(result.error, undefined, result.error);
    assert.equal(result.text, "echo: hello from the window");
    assert.equal(result.finish, "stop");
    const texts = result.deltas.filter((d) => d.kind === "text").map((d) => d.text);
    assert.ok(texts.length > 1, `streamed in pieces: ${JSON.stringify(texts)}`);
    assert.equal(texts.join(""), result.text);
    assert.equal(result.window, 4096); // the model's recommended size, chosen by the automatic load
  } finally {
    await s?.stop();
    if (child && child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      await new Promise((r) => child.once("exit", r));
    }
    home.remove();
  }
});
