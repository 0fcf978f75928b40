// The runtime controlled by the interface in the real window: a fresh HOME
// where the workspace installs the runtime from the release host stand-in
// with progress and starts it, the tray menu fed with its state and model,
// the runtime check passed and its report saved through the save dialog;
// and a local build installed from its folder by "Обновить сейчас".
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_DESKTOP_BINARY names the program, ZENDRIK_RUNTIME_RELEASES the
// release host stand-in, ZENDRIK_RUNTIME_STAND_IN_DIR the folder of the
// four runtime stand-in builds, ZENDRIK_DOCTOR_STAND_IN the diagnostics
// component stand-in.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { run, startOpenbox } from "./desktop.mjs";
import { sha256, startReleaseHost } from "./support/release-host.mjs";
import { seedWorkspaceWithSettings } from "./runtime_settings.mjs";
import { menuLines, startWatcher } from "./tray.mjs";
import { freePort, makeHome, startSession, waitFor } from "./webdriver.mjs";

const binary = process.env.ZENDRIK_DESKTOP_BINARY;
const releases = process.env.ZENDRIK_RUNTIME_RELEASES;
const buildDir = process.env.ZENDRIK_RUNTIME_STAND_IN_DIR;
const doctor = process.env.ZENDRIK_DOCTOR_STAND_IN;
const log = (text) => process.env.ZENDRIK_E2E_VERBOSE && console.log(text);

// A release of the cpu builds (with the diagnostics component) whose
// runtime download drips, so the page shows its progress for a few seconds.
async function startReleaseServer(root) {
  const { server, base, publish } = await startReleaseHost(releases, root);
  const entry = (name, variant) => publish(path.join(buildDir, `${name}-${variant}`));
  const runtime = entry("kavorent-runtime", "cpu");
  const worker = entry("kavorent-worker", "cpu");
  const doctorBuild = publish(doctor, "kavorent-doctor");
  const component = { doctorUrl: doctorBuild.url, doctorSha256: doctorBuild.sha256, doctorSize: doctorBuild.size };
  const common = { platform: "linux", arch: "x64" };
  writeFileSync(
    path.join(root, "stable.json"),
    JSON.stringify({
      runtimeVersion: "2.0.0",
      artifacts: [
        { kind: "runtime", variant: "cpu", ...common, ...runtime, ...component },
        { kind: "worker", variant: "cpu", ...common, ...worker },
      ],
    }),
  );
  writeFileSync(
    path.join(root, "behaviour.json"),
    JSON.stringify({ "/files/kavorent-runtime-cpu": { drip: { bytes: Math.ceil(runtime.size / 20), everyMs: 600 } } }),
  );
  return { server, base, runtime };
}

const systemOf = async (base) => {
  try {
    const response = await fetch(`${base}/api/system`, { signal: AbortSignal.timeout(2000) });
    return response.ok ? await response.json() : null;
  } catch {
    return null;
  }
};

const text = (session, selector) =>
  session.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", [selector]);

// The save dialog: a visible window that was not there before.
const visibleWindows = () => run("xdotool", ["search", "--onlyvisible", "--name", "."]).split("\n").filter(Boolean);

test("the workspace installs the runtime with progress and starts it; the tray menu follows; the runtime check passes and its report saves", async () => {
  const home = makeHome();
  const stopWm = await startOpenbox(home);
  const releaseRoot = path.join(home.root, "releases");
  mkdirSync(releaseRoot);
  mkdirSync(path.join(home.root, ".kavorent"), { recursive: true });
  writeFileSync(path.join(home.root, ".kavorent", "doctor.mode"), "report:pass\n");
  const release = await startReleaseServer(releaseRoot);
  const base = `http://127.0.0.1:${await freePort()}`;
  const stub = await startWatcher();
  let s = null;
  try {
    s = await startSession({ binary, env: home.env, log });
    const { session } = s;
    await seedWorkspaceWithSettings(session, { runtime: { baseUrl: base, manifestBaseUrl: release.base } }, waitFor);

    // (a) The install shows its progress on the runtime card, then the runtime runs.
    await session.click('.sidebar [data-view="settings"]');
    await session.click('.settings-view__sections [data-section="runtime"]');
    const shown = await waitFor(async () => {
      const value = await text(session, "[data-install-progress]");
      return value && /\d+%/.test(value) ? value : null;
    }, { what: "the install progress", timeoutMs: 60000, intervalMs: 50 }).catch(async (error) => {
      throw new Error(`${error.message}: ${await text(session, ".settings-view__section")}`);
    });
    log(`progress: ${shown}`);
    const system = await waitFor(() => systemOf(base), { what: "the runtime started by the page", timeoutMs: 120000 });
    assert.equal(system.runtime_sha256, release.runtime.sha256);
    await waitFor(async () => (await text(session, "[data-runtime-card] h3")) === "Runtime запущен", {
      what: "the card's running state", timeoutMs: 30000,
    });

    // The tray menu shows the runtime and its seeded model after the feed's next tick.
    const service = await stub.item();
    const lines = await waitFor(async () => {
      const now = menuLines(await stub.layout(service));
      return now.some((l) => l.includes("Runtime работает")) && now.some((l) => l.includes("Stand-in Echo 1B")) ? now : null;
    }, { what: "the fed tray menu", timeoutMs: 60000, intervalMs: 500 });
    log(lines.join("\n"));

    // (b) "Проверить runtime" passes; "Сохранить отчёт ZIP" saves through the dialog.
    await session.click('[data-diagnose="runtime"]');
    await waitFor(async () => (await text(session, "[data-diagnose-result]")) !== null, {
      what: "the runtime check's result", timeoutMs: 120000, intervalMs: 250,
    }).catch(async (error) => {
      throw new Error(`${error.message}: ${await text(session, "[data-runtime-diagnostics]")}`);
    });
    assert.equal(await session.execute("return document.querySelector('[data-diagnose-result]').dataset.diagnoseResult;"), "pass",
      await text(session, "[data-runtime-diagnostics]"));
    const target = path.join(home.root, "saved-report.zip");
    const before = visibleWindows();
    await session.click('[data-diagnose="save"]');
    const dialog = await waitFor(() => visibleWindows().find((id) => !before.includes(id)), { what: "the save dialog", timeoutMs: 60000 });
    run("xdotool", ["windowactivate", "--sync", dialog]);
    run("xdotool", ["key", "--clearmodifiers", "ctrl+a"]);
    run("xdotool", ["type", "--delay", "20", target]);
    run("xdotool", ["key", "Return"]);
    await waitFor(async () => (await text(session, "[data-diagnose-result] [role=status]")) === "Отчёт сохранён. Его можно приложить к обращению в поддержку.", {
      what: "the saved report's note", timeoutMs: 60000,
    });
    const reports = path.join(home.env.XDG_CACHE_HOME, "com.zendrik.desktop", "runtime-diagnostics");
    const [id] = readdirSync(reports);
    assert.deepEqual(readFileSync(target), readFileSync(path.join(reports, id, "runtime-diagnostics.zip")));
  } finally {
    await s?.stop();
    await stopWm();
    await stub.stop();
    release.server.kill("SIGTERM");
    home.remove();
  }
});

test("a local build folder: the first sync installs it, the next finds the same build", async () => {
  const home = makeHome();
  const folder = path.join(home.root, "build");
  mkdirSync(folder);
  const old = new Date(Date.now() - 60_000);
  for (const name of ["kavorent-runtime", "kavorent-worker"]) {
    copyFileSync(path.join(buildDir, `${name}-vulkan`), path.join(folder, name));
    utimesSync(path.join(folder, name), old, old);
  }
  const base = `http://127.0.0.1:${await freePort()}`;
  let s = null;
  try {
    s = await startSession({ binary, env: home.env, log });
    const { session } = s;
    // The workspace's own start-up is off: only the button syncs.
    await seedWorkspaceWithSettings(session, { runtime: { baseUrl: base, autoStart: false, localBuildDir: folder } }, waitFor);
    await session.click('.sidebar [data-view="settings"]');
    await session.click('.settings-view__sections [data-section="runtime"]');
    const result = (expected, what) =>
      waitFor(async () => (await text(session, "[data-local-build-result]")) === expected, { what, timeoutMs: 60000 }).catch(async (error) => {
        throw new Error(`${error.message}: ${await text(session, '.settings-row[data-label="Локальная сборка runtime"]')}`);
      });
    await session.click('[data-runtime-action="sync"]');
    await result("Установлена сборка из папки.", "the installed local build");
    const bin = path.join(home.root, ".kavorent", "bin");
    assert.equal(sha256(path.join(bin, "kavorent-runtime")), sha256(path.join(folder, "kavorent-runtime")));
    assert.equal(JSON.parse(readFileSync(path.join(bin, "runtime-version.json"), "utf8")).source, "local");
    await session.click('[data-runtime-action="sync"]');
    await result("Установлена та же сборка, что лежит в папке.", "the unchanged local build");
  } finally {
    await s?.stop();
    home.remove();
  }
});
