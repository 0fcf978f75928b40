// Step 11: the runtime the program starts by itself. Around the program, a
// Vulkan build that cannot start takes the managed runtime's place with its
// release record, and a release host serves the same release's CPU build.
// After a restart the workspace starts the runtime, which falls back to
// the CPU build; the runtime card says so, the tray menu shows the runtime
// running, and "Остановить runtime" from the tray stops it.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";

import { itemId, menuLines } from "../tray.mjs";
import { sha256, startReleaseHost } from "../support/release-host.mjs";
import { freePort } from "../webdriver.mjs";
import { retype, shows, storedSettings, waitFor, WAIT_MS } from "./ui.mjs";

export const title = "the runtime falls back from Vulkan to CPU by itself and stops from the tray";

const FALLBACK_NOTE = "Vulkan не запустился. Runtime использует CPU; режим «Авто» сохранён.";
const VERSION = "2.0.0";

// The stand-in builds lie beside the cpu runtime the road already uses.
const builds = () => path.dirname(process.env.ZENDRIK_RUNTIME_STAND_IN);

// The release host stand-in serving VERSION with both variants; resolves
// with its base address and a stop function.
async function startReleases(root) {
  const tool = process.env.ZENDRIK_RUNTIME_RELEASES;
  if (!tool) throw new Error("ZENDRIK_RUNTIME_RELEASES names the release host stand-in");
  const { base, publish, stop } = await startReleaseHost(tool, root);
  const artifacts = [];
  for (const variant of ["cpu", "vulkan"]) {
    for (const [kind, name] of [["runtime", "kavorent-runtime"], ["worker", "kavorent-worker"]]) {
      artifacts.push({ kind, variant, platform: "linux", arch: "x64", ...publish(path.join(builds(), `${name}-${variant}`)) });
    }
  }
  writeFileSync(path.join(root, "stable.json"), JSON.stringify({ runtimeVersion: VERSION, artifacts }));
  return { base, stop };
}

const systemOf = async (base) => {
  try {
    const response = await fetch(`${base}/api/system`, { signal: AbortSignal.timeout(2000) });
    return response.ok ? await response.json() : null;
  } catch {
    return null;
  }
};

export async function run(road) {
  let session = road.session;
  const watcher = await road.standIn("tray");
  const runtime = await road.standIn("runtime");
  const configDir = path.join(road.home.root, ".kavorent");
  const bin = path.join(configDir, "bin");
  const base = `http://127.0.0.1:${await freePort()}`;

  await road.sub("the runtime's start-up on, at an address of its own, with the tray", async () => {
    // The road's own runtime ends and leaves the managed folder empty, so
    // the start-up switched on here finds nothing to start.
    await runtime.stop();
    for (const name of ["kavorent-runtime", "kavorent-worker", "runtime-version.json"]) rmSync(path.join(bin, name), { force: true });

    await session.keys("Control", ",");
    await session.click('.settings-view__sections [data-section="application"]');
    const tray = '.settings-row[data-label="Системный трей"] input[role=switch]';
    await session.find(tray);
    if (!(await session.execute("return document.querySelector(arguments[0]).checked;", [tray]))) await session.click(tray);
    await watcher.item();

    await session.click('.settings-view__sections [data-section="models"]');
    await retype(session, '.model-card[data-provider="kavorent"] input[type="url"]', base);
    await waitFor(async () => (await storedSettings(session)).runtime?.baseUrl === base, { what: "the runtime's address stored" });
    await session.click('.settings-view__sections [data-section="local-api"]');
    await session.click('.settings-row[data-label="Запускать runtime автоматически"] input[role=switch]');
    await waitFor(async () => (await storedSettings(session)).runtime?.autoStart === true, { what: "the start-up on" });
  });

  // Around the program: the Vulkan build in the managed folder with its
  // record, in a mode where it cannot start; the release host with the same
  // release, named by the program's manifest settings.
  await road.stopProgram();
  const vulkan = path.join(bin, "kavorent-runtime");
  mkdirSync(bin, { recursive: true });
  for (const name of ["kavorent-runtime", "kavorent-worker"]) {
    copyFileSync(path.join(builds(), `${name}-vulkan`), path.join(bin, name));
    chmodSync(path.join(bin, name), 0o755);
  }
  const vulkanSha = sha256(vulkan);
  const cpuSha = sha256(path.join(builds(), "kavorent-runtime-cpu"));
  writeFileSync(path.join(bin, "runtime-version.json"), JSON.stringify({
    autoFallback: null, channel: "stable", installedAtUnixSeconds: 1, sha256: vulkanSha,
    source: "release", variant: "vulkan", version: VERSION,
  }, null, 2));
  runtime.setMode("vulkan-fail");
  const releaseRoot = path.join(road.home.root, "releases");
  mkdirSync(releaseRoot, { recursive: true });
  const releases = await startReleases(releaseRoot);
  road.home.env.ZENDRIK_RUNTIME_MANIFEST_URL = releases.base;
  road.home.env.ZENDRIK_RUNTIME_MANIFEST_MIRROR_URL = releases.base;

  try {
    session = await road.start();
    await road.sub("after the restart the workspace starts the runtime on CPU", async () => {
      await shows(session, ".workspace", "the workspace after the restart");
      const system = await waitFor(async () => {
        const answer = await systemOf(base);
        return answer?.runtime_sha256 === cpuSha ? answer : null;
      }, { what: "the CPU build running", timeoutMs: 2 * WAIT_MS, intervalMs: 500 });
      assert.equal(system.runtime_sha256, cpuSha);
      const record = JSON.parse(readFileSync(path.join(bin, "runtime-version.json"), "utf8"));
      assert.equal(record.variant, "cpu");
      assert.equal(record.autoFallback?.failedSha256, vulkanSha);

      await session.keys("Control", ",");
      await session.click('.settings-view__sections [data-section="runtime"]');
      await waitFor(() => session.execute("return document.querySelector('[data-runtime-fallback]')?.textContent ?? null;")
        .then((text) => text === FALLBACK_NOTE), { what: "the fallback note on the runtime card", timeoutMs: WAIT_MS });
    });

    await road.sub("the tray menu shows the runtime; its stop item stops it", async () => {
      const service = await watcher.item();
      const layout = await waitFor(async () => {
        const now = await watcher.layout(service);
        return menuLines(now).some((l) => l.includes("Runtime работает")) ? now : null;
      }, { what: "the running runtime in the tray menu", timeoutMs: WAIT_MS, intervalMs: 500 });
      const stop = itemId(layout, "Остановить runtime");
      assert.notEqual(stop, undefined, menuLines(layout).join("\n"));
      await watcher.click(service, stop);
      await waitFor(async () => (await systemOf(base)) === null, { what: "the runtime stopped", timeoutMs: WAIT_MS });
      await waitFor(async () => menuLines(await watcher.layout(service)).some((l) => l.includes("Runtime остановлен")), {
        what: "the stopped runtime in the tray menu", timeoutMs: WAIT_MS, intervalMs: 500,
      });
    });
  } finally {
    await releases.stop();
  }
}
