// The runtime's update check and one-step install through the real window's
// command channel, against the release host stand-in publishing the runtime
// stand-in's builds. The page listens for "runtime-install-progress".
//
// Runs in the suite e2e/suites/runtime_window.test.mjs, on its program
// (support/suite.mjs), or by itself under tests/support/with-display.sh;
// ZENDRIK_DESKTOP_BINARY names the program, ZENDRIK_RUNTIME_RELEASES the
// release host stand-in, ZENDRIK_RUNTIME_STAND_IN_DIR the folder of the
// four runtime stand-in builds.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { sha256, startReleaseHost } from "./support/release-host.mjs";
import { suiteHome, testFolder, useProgram } from "./support/suite.mjs";
import { freePort, waitFor } from "./webdriver.mjs";

const releases = process.env.ZENDRIK_RUNTIME_RELEASES;
const buildDir = process.env.ZENDRIK_RUNTIME_STAND_IN_DIR;

const invoke = (session, name, args) =>
  session.execute(`
    return window.__zendrikShell.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));`);


// A release root with the four builds and stable.json; the server prints
// its port on its first line.
async function startReleaseServer(root) {
  const { server, base, publish } = await startReleaseHost(releases, root);
  const entry = (name, variant) => publish(path.join(buildDir, `${name}-${variant}`));
  const cpuRuntime = entry("kavorent-runtime", "cpu");
  const cpuWorker = entry("kavorent-worker", "cpu");
  const common = { platform: "linux", arch: "x64" };
  const manifest = {
    runtimeVersion: "2.0.0",
    artifacts: [
      { kind: "runtime", variant: "cpu", ...common, ...cpuRuntime },
      { kind: "worker", variant: "cpu", ...common, ...cpuWorker },
    ],
  };
  writeFileSync(path.join(root, "stable.json"), JSON.stringify(manifest));
  // A slow runtime download, so the page sees several progress events.
  writeFileSync(
    path.join(root, "behaviour.json"),
    JSON.stringify({ "/files/kavorent-runtime-cpu": { drip: { bytes: Math.ceil(cpuRuntime.size / 5), everyMs: 250 } } }),
  );
  return { server, base, cpuRuntime, cpuWorker };
}

test("check and install-update through the window; the page gets the progress events", async () => {
  // The runtime installs into the program's HOME.
  const home = suiteHome();
  const releaseRoot = path.join(testFolder("runtime-install"), "releases");
  mkdirSync(releaseRoot);
  const release = await startReleaseServer(releaseRoot);
  try {
    const { session } = await useProgram();
    await waitFor(() => session.execute("return !!window.__zendrikShell"), {
      timeoutMs: 60000,
      what: "the command channel",
    });
    await session.execute(`
      const shell = window.__zendrikShell;
      window.__progress = [];
      return shell.invoke("plugin:event|listen", {
        event: "runtime-install-progress",
        target: { kind: "Any" },
        handler: shell.callback((e) => window.__progress.push(e.payload)),
      });`);
    const payload = {
      baseUrl: `http://127.0.0.1:${await freePort()}`,
      manifestBaseUrl: release.base,
      compute: "cpu",
      startAfterInstall: false,
    };

    const check = await invoke(session, "runtime_manager_check_update", { payload });
    assert.equal(check.ok, true, JSON.stringify(check));
    assert.equal(check.value.updateAvailable, true);
    assert.equal(check.value.binaryPath, null);
    assert.equal(check.value.sha256, release.cpuRuntime.sha256);
    assert.equal(check.value.workerUrl, release.cpuWorker.url);

    const installed = await invoke(session, "runtime_manager_install_update", { payload });
    assert.equal(installed.ok, true, JSON.stringify(installed));
    const bin = path.join(home.root, ".kavorent", "bin");
    assert.deepEqual(installed.value.release, {
      binaryPath: path.join(bin, "kavorent-runtime"),
      runtimeVersion: "2.0.0",
      updateAvailable: false,
    });
    assert.equal(sha256(path.join(bin, "kavorent-runtime")), release.cpuRuntime.sha256);
    assert.equal(sha256(path.join(bin, "kavorent-worker")), release.cpuWorker.sha256);

    const progress = await waitFor(
      async () => {
        const seen = await session.execute("return window.__progress");
        return seen.some((p) => p.what === "worker") ? seen : null;
      },
      { timeoutMs: 30000, what: "the worker's progress event" },
    );
    const runtimeEvents = progress.filter((p) => p.what === "runtime");
    assert.ok(runtimeEvents.length >= 2, JSON.stringify(progress));
    assert.equal(runtimeEvents.at(-1).received, release.cpuRuntime.size);
    assert.equal(runtimeEvents.at(-1).total, release.cpuRuntime.size);
    assert.ok(progress.every((p) => p.stage === "download"));

    const again = await invoke(session, "runtime_manager_check_update", { payload });
    assert.equal(again.value.updateAvailable, false);
    assert.equal(again.value.installedVersion, "2.0.0");
  } finally {
    release.server.kill("SIGTERM");
  }
});
