// What the real-window chat tests share: the program started with the
// runtime stand-in as the chats' model and a project whose working folder
// lies in the test's home, a chat opened in that project from the side
// panel, and the composer driven by keyboard and clicks.
//
// The stand-in engine beside the program records every payload it receives
// (`payloads(command)`), and the runtime stand-in's behaviour switches
// (`setMode("token-delay-ms:2000\n")`) take effect on its next request.
import { spawn } from "node:child_process";
import http from "node:http";
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import path from "node:path";

import { seedState } from "../account.mjs";
import { freePort, makeHome, Session, startSession, waitFor } from "../webdriver.mjs";
import { startWindowManager } from "../x11.mjs";

// A wide bound for conditions on a busy machine.
export const WAIT_MS = 60000;
// The runtime stand-in's one model, as the model menu stores it.
export const STAND_IN_MODEL = "stand-in-echo-1b";
export const FIELD = 'textarea[aria-label="Сообщение"]';
export const PROJECT_ID = "project-e2e-chat";
export const PROJECT_NAME = "Проект e2e";

const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);

async function startRuntime(binary, home) {
  const configDir = path.join(home.root, ".kavorent");
  mkdirSync(configDir, { recursive: true });
  const port = await freePort();
  const child = spawn(binary, [], { env: { HOME: home.root, KAVORENT_PORT: String(port), KAVORENT_CONFIG_DIR: configDir }, stdio: "ignore" });
  const base = `http://127.0.0.1:${port}`;
  await waitFor(() => fetch(`${base}/api/status`).then((r) => r.ok, () => false), { what: "the runtime stand-in", timeoutMs: WAIT_MS });
  return {
    base,
    setMode: (text) => writeFileSync(path.join(configDir, "stand-in.mode"), text),
    // A stand-in still pacing a slow answer may take its time to end; it
    // is killed after a grace period, so a test's end never waits on it.
    stop: async () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      const grace = setTimeout(() => child.kill("SIGKILL"), 10000);
      await exited;
      clearTimeout(grace);
    },
  };
}

// A loopback relay in front of the runtime stand-in that keeps, for each
// request the host sends, its body, the answer's text so far and whether
// the answer ran to its end or was closed before; a closed connection on
// either side closes the other. While `chatStatus` holds a status, chat
// requests get that status and an error body instead (a failing provider).
// While `held` holds a text, an answer to a request whose body has it is
// passed up to its first token ("echo:") and then held back until
// `release()`: a reply that streams for as long as a test needs.
export function startRelay(target) {
  const requests = [];
  const waiting = [];
  const relay = {
    chatStatus: null,
    held: null,
    release() {
      relay.held = null;
      for (const answer of waiting.splice(0)) answer.resume();
    },
  };
  const server = http.createServer((req, res) => {
    const body = [];
    req.on("data", (chunk) => body.push(chunk));
    req.on("end", () => {
      const seen = { path: req.url, body: Buffer.concat(body).toString("utf8"), answer: "", ended: false, cut: false };
      requests.push(seen);
      if (relay.chatStatus !== null && req.url.endsWith("/chat/completions")) {
        seen.answer = JSON.stringify({ error: { message: `relay answered ${relay.chatStatus}`, type: "server_error" } });
        seen.ended = true;
        res.writeHead(relay.chatStatus, { "content-type": "application/json" });
        res.end(seen.answer);
        return;
      }
      const upstream = http.request(`${target}${req.url}`, { method: req.method, headers: req.headers }, (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.on("data", (chunk) => {
          seen.answer += chunk.toString("utf8");
          res.write(chunk);
          if (relay.held !== null && seen.body.includes(relay.held) && seen.answer.includes("echo:")) {
            answer.pause();
            waiting.push(answer);
          }
        });
        answer.on("end", () => {
          seen.ended = true;
          res.end();
        });
        answer.on("error", () => res.destroy());
      });
      upstream.on("error", () => res.destroy());
      res.on("close", () => {
        seen.cut = !seen.ended;
        upstream.destroy();
      });
      upstream.end(seen.body);
    });
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve(Object.assign(relay, {
        base: `http://127.0.0.1:${server.address().port}`,
        requests,
        close: () =>
          new Promise((r) => {
            server.closeAllConnections();
            server.close(r);
          }),
      })),
    ),
  );
}

// Starts the runtime stand-in and the program on a fresh home, signed in
// as `account` on the workspace, with the runtime's model chosen and one
// project whose working folder is `<home>/project`. The settings name the
// runtime through a relay (`app.relay.requests`: what the host asked the
// model and what it answered). `stop()` ends all of it.
export async function startChatApp({ account, email = `${account}@example.test` }) {
  const binary = process.env.ZENDRIK_DESKTOP_BINARY;
  const runtimeBinary = process.env.ZENDRIK_RUNTIME_STAND_IN;
  if (!binary || !runtimeBinary) throw new Error("ZENDRIK_DESKTOP_BINARY and ZENDRIK_RUNTIME_STAND_IN name the program and the runtime stand-in");
  const home = makeHome();
  const app = { home, account, session: null, runtime: null, stops: [] };
  app.stop = async () => {
    for (const stop of app.stops.reverse()) await stop().catch(() => undefined);
    home.remove();
  };
  try {
    app.project = path.join(realpathSync(home.root), "project");
    mkdirSync(app.project, { recursive: true });
    app.engineFolder = path.join(home.env.XDG_DATA_HOME, "com.zendrik.desktop", "agent-kernel-v1");
    mkdirSync(app.engineFolder, { recursive: true, mode: 0o700 });
    writeFileSync(path.join(app.engineFolder, "standin-control.json"), JSON.stringify({ recordPayloads: true }));
    app.runtime = await startRuntime(runtimeBinary, home);
    app.stops.push(app.runtime.stop);
    app.relay = await startRelay(app.runtime.base);
    app.stops.push(app.relay.close);
    app.stops.push(await startWindowManager());
    const s = await startSession({ binary, env: home.env, log });
    app.stops.push(() => s.stop());
    app.session = s.session;
    await seedState(app.session, { step: "workspace", user: { id: account, email } });
    // What the user would set in the settings and the side panel: the
    // runtime's address, its model, and a project with a working folder.
    await chooseRuntimeModel(app.session, app.relay.base, {
      account,
      projects: [{ id: PROJECT_ID, name: PROJECT_NAME, createdAt: Date.now(), path: app.project, pinned: false }],
    });
    await waitForWorkspace(app.session, { selector: ".workspace .chat-folder", what: "the reloaded workspace with the project" });
  } catch (error) {
    await app.stop();
    throw error;
  }
  app.payloads = (command) => recordedPayloads(app.engineFolder).filter((payload) => !command || payload.command === command);
  return app;
}

// Sets the runtime at `base` as the chats' model (and, with `account`, that
// account's `projects` in the side panel), then reloads the page.
export function chooseRuntimeModel(session, base, { account = null, projects = [] } = {}) {
  return session.execute(
    `const [base, model, account, projects] = arguments;
     const settings = JSON.parse(localStorage.getItem("zendrik_desktop_settings_v1") || "{}");
     settings.runtime = { ...(settings.runtime || {}), baseUrl: base };
     localStorage.setItem("zendrik_desktop_settings_v1", JSON.stringify(settings));
     localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify(model));
     if (account !== null) localStorage.setItem("zendrik_desktop_projects_v1:" + account, JSON.stringify(projects));
     setTimeout(() => location.reload(), 0);
     return true;`,
    [base, STAND_IN_MODEL, account, projects],
  );
}

// Waits until the page has loaded and shows `selector`; with `fresh`, also
// until the page's own state from before the reload (`window.__e2e`) is gone.
export function waitForWorkspace(session, { selector = ".workspace", what = "the reloaded workspace", fresh = false } = {}) {
  return waitFor(
    () => session.execute(`return document.readyState === 'complete' && (!arguments[1] || !window.__e2e) && !!document.querySelector(arguments[0]);`, [selector, fresh]),
    { what, timeoutMs: WAIT_MS },
  );
}

// Every payload the stand-in engine received, in order.
export function recordedPayloads(folder) {
  const file = path.join(folder, "payloads.jsonl");
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
}

// Clicks `button` and waits until another chat is open with its composer;
// resolves with that chat's id.
async function openChatWith(session, button) {
  const openChat = () => session.execute("return document.querySelector('.chat-view')?.dataset.chatId ?? null;");
  const before = await openChat();
  await session.click(button);
  const chatId = await waitFor(async () => {
    const now = await openChat();
    return now !== null && now !== before ? now : null;
  }, { what: "the new chat open", timeoutMs: WAIT_MS });
  await session.find(`.chat-view[data-chat-id="${chatId}"] ${FIELD}`, { timeoutMs: WAIT_MS });
  return chatId;
}

// Opens a new chat in the project ("Новый чат в проекте").
export const openProjectChat = (session) =>
  openChatWith(session, `.chat-folder[data-project-id="${PROJECT_ID}"] button[aria-label="Новый чат в проекте"]`);

// Opens a new chat without a project ("Новый чат"), which works in its own
// workspace in the application data folder.
export const openNewChat = (session) => openChatWith(session, Session.button("Новый чат"));

// Clicks into the composer, types `text` and presses Enter.
export async function typeAndEnter(session, text) {
  await session.click(FIELD);
  await session.type(FIELD, text);
  await session.key("Enter");
}

// The composer's action button's text ("Отправить", "Остановить", …).
export const actionLabel = (session) => session.execute("return document.querySelector('.chat-view .composer-action')?.textContent ?? null;");

export async function clickAction(session, label) {
  await session.click(`//div[contains(@class,"chat-view")]//button[contains(@class,"composer-action") and normalize-space(.)=${JSON.stringify(label)}]`);
}

// The texts of the thread's messages of a role, in order, without their
// action buttons.
export const messageTexts = (session, role) =>
  session.execute(
    `return [...document.querySelectorAll(".chat-view .chat-message--" + arguments[0])].map((node) => {
       const copy = node.cloneNode(true);
       copy.querySelectorAll(".chat-message__actions").forEach((actions) => actions.remove());
       return copy.textContent;
     });`,
    [role],
  );

// Waits until the last reply's text passes `check` and the reply no longer
// streams (a reply grows while its model step streams, so a part of it may
// pass before the rest is there); resolves with the text.
export function waitForReply(session, check, what) {
  return waitFor(
    async () => {
      const text = (await messageTexts(session, "assistant")).at(-1);
      if (text === undefined || !check(text)) return null;
      const streaming = await session.execute(
        `const replies = document.querySelectorAll(".chat-view .chat-message--assistant");
         return replies[replies.length - 1]?.getAttribute("aria-busy") === "true";`,
      );
      return streaming ? null : text;
    },
    { what, timeoutMs: WAIT_MS },
  );
}

// Waits until no reply streams: the action button sends again.
export const waitForIdle = (session) => waitFor(async () => (await actionLabel(session)) === "Отправить", { what: "the reply to end", timeoutMs: WAIT_MS });

// The chat's run as the engine holds it, asked through the host.
export async function engineRun(session, account, runId) {
  const answer = await session.invoke("agent_kernel_request", { payload: { command: "Snapshot", scope: { accountId: account, workspaceId: "desktop" }, runId } });
  if (!answer.ok) throw new Error(`Snapshot ${runId}: ${JSON.stringify(answer)}`);
  return answer.value;
}

export { Session };
