// Step 12: the model library. Around the program, a model registry with the
// maker's catalogue (stand-ins/model-registry, served by the release host
// stand-in) named by the program's two addresses, and an Ollama store with
// one model in the road's HOME. After a restart the runtime starts by itself
// (step 11 switched that on). On "Модели" the registry's family shows with
// its sizes; its smallest variant downloads with progress into the runtime
// (the registry's blob, checked by its SHA-256) and shows "Установлена"; a
// second, slow download is cancelled and leaves nothing in the runtime; the
// Ollama model is found and added as a link to the same file.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";

import { CATALOG_PATH, MANIFEST_ACCEPT, makeTree, MODEL_MEDIA_TYPE } from "../../stand-ins/model-registry/make-tree.mjs";
import { startReleaseHost } from "../support/release-host.mjs";
import { shows, storedSettings, waitFor, WAIT_MS } from "./ui.mjs";

export const title = "the model library downloads and cancels from the registry and adds an Ollama model";

const FAMILY = "zendrik-tiny";
const LOCAL_MODEL = "road-local:latest";

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// An Ollama store under HOME: a manifest whose model layer names a blob
// with a GGUF header. Answers the blob's path.
function writeOllamaStore(home) {
  const root = path.join(home, ".ollama", "models");
  const blob = Buffer.concat([Buffer.from("GGUF"), Buffer.alloc(4, 0), Buffer.from(`road-local ${"x".repeat(2000)}`)]);
  blob.writeUInt32LE(3, 4);
  const digest = sha256(blob);
  const blobFile = path.join(root, "blobs", `sha256-${digest}`);
  mkdirSync(path.dirname(blobFile), { recursive: true });
  writeFileSync(blobFile, blob);
  const manifest = path.join(root, "manifests", "registry.ollama.ai", "library", "road-local", "latest");
  mkdirSync(path.dirname(manifest), { recursive: true });
  writeFileSync(manifest, JSON.stringify({
    schemaVersion: 2,
    mediaType: "application/vnd.docker.distribution.manifest.v2+json",
    config: { mediaType: "application/vnd.docker.container.image.v1+json", digest: `sha256:${"0".repeat(64)}`, size: 2 },
    layers: [{ mediaType: MODEL_MEDIA_TYPE, digest: `sha256:${digest}`, size: blob.length }],
  }));
  return blobFile;
}

// The runtime's model list and models folder, or null while it does not answer.
async function runtimeModels(base) {
  try {
    const response = await fetch(`${base}/api/models`, { signal: AbortSignal.timeout(2000) });
    return response.ok ? await response.json() : null;
  } catch {
    return null;
  }
}

async function runtimeModelsDir(base) {
  const response = await fetch(`${base}/api/system`, { signal: AbortSignal.timeout(2000) });
  return (await response.json()).models_dir;
}

const entryNamed = (models, name) => (models ?? []).find((model) => model.name === name) ?? null;

const partialFiles = (dir) => readdirSync(dir).filter((name) => name.endsWith(".part"));

export async function run(road) {
  // Around the program: the registry tree with its server, the Ollama store.
  const registryRoot = path.join(road.home.root, "model-registry");
  mkdirSync(registryRoot, { recursive: true });
  const tree = makeTree(registryRoot);
  const family = tree.families.find((entry) => entry.family === FAMILY);
  const [smallest, larger] = [...family.tags].sort((a, b) => a.size - b.size);
  const tool = process.env.ZENDRIK_RUNTIME_RELEASES;
  if (!tool) throw new Error("ZENDRIK_RUNTIME_RELEASES names the release host stand-in");
  const registry = await startReleaseHost(tool, registryRoot);
  // The first download is paced so that its progress is in sight for a
  // while; the second one would take minutes, so only its cancel ends it.
  const behave = (behaviour) => writeFileSync(path.join(registryRoot, "behaviour.json"), JSON.stringify(behaviour));
  behave({
    [smallest.weights.path]: { drip: { bytes: 128, everyMs: 200 } },
    [larger.weights.path]: { drip: { bytes: 64, everyMs: 500 } },
  });
  const blobFile = writeOllamaStore(road.home.root);

  try {
    await road.stopProgram();
    road.home.env.ZENDRIK_OLLAMA_REGISTRY_URL = registry.base;
    road.home.env.ZENDRIK_MODEL_CATALOG_URL = `${registry.base}${CATALOG_PATH}`;
    const session = await road.start();
    await shows(session, ".workspace", "the workspace after the restart");
    const base = (await storedSettings(session)).runtime?.baseUrl;
    assert.ok(base, "the runtime's address from the step before");
    await waitFor(async () => (await runtimeModels(base)) !== null, { what: "the runtime started by itself", timeoutMs: 2 * WAIT_MS, intervalMs: 500 });
    const modelsDir = await runtimeModelsDir(base);

    const card = `.ml-family[data-family="${FAMILY}"]`;
    const variantButton = (tag) => `${card} button[data-action="choose"][data-variant="${FAMILY}:${tag}"]`;
    const download = (tag) => `${card} button[data-action="download"][data-variant="${FAMILY}:${tag}"]`;
    const progress = (tag) => `${card} .ml-progress[data-download="${FAMILY}:${tag}"]`;
    const exists = (selector) => session.execute("return !!document.querySelector(arguments[0]);", [selector]);
    const chosenSize = (tag) =>
      session.execute("return document.querySelector(arguments[0])?.dataset.size ?? null;", [`${card} .ml-family__chosen[data-chosen="${FAMILY}:${tag}"] [data-size]`]);
    // Chooses a variant on the card. The catalogue is drawn again as the
    // registry's answers arrive, so the choice is made again until the card
    // shows it.
    const choose = (tag) =>
      waitFor(async () => {
        if ((await chosenSize(tag)) !== null) return true;
        await session.click(variantButton(tag)).catch(() => undefined);
        return false;
      }, { what: `${FAMILY}:${tag} chosen`, timeoutMs: WAIT_MS });
    // "Скачать" on a variant, until its progress shows.
    const startDownload = (tag) =>
      waitFor(async () => {
        if (await exists(progress(tag))) return true;
        await choose(tag);
        if (await exists(download(tag))) await session.click(download(tag)).catch(() => undefined);
        return false;
      }, { what: `the download of ${FAMILY}:${tag} started`, timeoutMs: WAIT_MS });

    await road.sub('"Модели" shows the registry\'s family with its sizes', async () => {
      // The program reopens on the settings where the step before ended,
      // with nothing to go back to: Ctrl+N leaves them for a new chat.
      if (await exists('.workspace__view[data-view="settings"]')) await session.keys("Control", "n");
      await waitFor(() => exists('.workspace__view:not([data-view="settings"])'), { what: "the settings left", timeoutMs: WAIT_MS });
      if (await exists(".workspace[data-sidebar=collapsed]")) await session.click(".top-bar__sidebar");
      await session.click('.service-switcher__item[data-service="models"]');
      await shows(session, ".workspace__view[data-view=\"models\"] [data-models-library]", "the models page");
      await shows(session, card, `the ${FAMILY} family`);
      // The sizes the registry's manifests add up to.
      for (const tag of family.tags) {
        await choose(tag.tag);
        await waitFor(async () => (await chosenSize(tag.tag)) === String(tag.size), { what: `the size ${tag.size} of ${FAMILY}:${tag.tag}`, timeoutMs: WAIT_MS });
      }
    });

    await road.sub('"Скачать" on the smallest variant shows progress, then "Установлена"', async () => {
      await startDownload(smallest.tag);
      await shows(session, `${card} [data-action="installed"][data-variant="${FAMILY}:${smallest.tag}"]`, '"Установлена"');
      const entry = entryNamed(await runtimeModels(base), `${FAMILY}:${smallest.tag}`);
      assert.equal(entry?.status, "ready", JSON.stringify(entry));
      assert.equal(entry.sha256, smallest.weights.digest.replace(/^sha256:/, ""));
      assert.equal(sha256(readFileSync(entry.file_path)), entry.sha256);
      // The program asked the registry for the manifest as the registry
      // serves it.
      const requests = readFileSync(path.join(registryRoot, "requests.jsonl"), "utf8").trim().split("\n").map((line) => JSON.parse(line));
      const manifest = requests.find((request) => request.path === smallest.manifestPath);
      assert.ok(manifest, JSON.stringify(requests.map((request) => request.path)));
      assert.ok(manifest.accept?.includes(MANIFEST_ACCEPT), `Accept: ${manifest.accept}`);
    });

    await road.sub('a slow download cancelled with "Отменить" leaves nothing in the runtime', async () => {
      const name = `${FAMILY}:${larger.tag}`;
      await startDownload(larger.tag);
      await waitFor(async () => entryNamed(await runtimeModels(base), name)?.status === "downloading", { what: "the runtime downloading", timeoutMs: WAIT_MS });
      assert.equal(partialFiles(modelsDir).length, 1);
      await session.click(`${progress(larger.tag)} button[data-action="cancel"]`);
      await waitFor(async () => {
        const models = await runtimeModels(base);
        return models !== null && entryNamed(models, name) === null;
      }, { what: "the cancelled model gone from the runtime", timeoutMs: WAIT_MS });
      assert.deepEqual(partialFiles(modelsDir), []);
      await shows(session, download(larger.tag), '"Скачать" again');
      assert.equal(await exists(progress(larger.tag)), false);
    });

    await road.sub('the Ollama model is found and "Добавить" links the same file', async () => {
      const found = `[data-section="found"] .ml-found__item[data-found="${LOCAL_MODEL}"]`;
      await shows(session, found, `"${LOCAL_MODEL}" under "Найдены на этом компьютере"`);
      await session.click(`${found} button[data-action="add-found"]`);
      await waitFor(
        () => session.execute("return document.querySelector('[data-library-message]')?.textContent ?? null;").then((text) => text === "Добавлено моделей: 1"),
        { what: '"Добавлено моделей: 1"', timeoutMs: WAIT_MS },
      );
      await shows(session, `${found} [data-found-state="imported"]`, '"Уже в Zendrik"');
      const blob = statSync(blobFile);
      const linked = (await runtimeModels(base)).filter((model) => typeof model.file_path === "string" && model.file_path !== blobFile)
        .find((model) => {
          const info = statSync(model.file_path, { throwIfNoEntry: false });
          return info?.ino === blob.ino && info.dev === blob.dev;
        });
      assert.ok(linked, "a runtime model whose file is the Ollama blob itself");
    });
  } finally {
    await registry.stop();
  }
}
