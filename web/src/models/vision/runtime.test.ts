// @vitest-environment node
// The analyser against the runtime stand-in (build/<preset>/stand-ins/
// kavorent-runtime/kavorent-runtime-cpu, or ZENDRIK_RUNTIME_STAND_IN) with
// a registry of one vision model and one text model. Skipped when the
// stand-in is not built (the dev build makes it).
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import os from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { defaultSettings } from "../../settings/record";
import { systemClock } from "../clock";
import { listRuntime } from "../lists";
import { analyseImages, type AnalyseRequest } from "./analyse";
import { confirmedVisionModels } from "./info";

const BINARY = process.env.ZENDRIK_RUNTIME_STAND_IN ?? path.resolve(__dirname, "../../../../build/dev/stand-ins/kavorent-runtime/kavorent-runtime-cpu");

const REGISTRY = {
  models: [
    {
      id: "stand-in-vision-2b",
      name: "Stand-in Vision 2B",
      filename: "vision.gguf",
      status: "ready",
      capabilities: { chat: true, vision: true, thinking: true, embeddings: false, rerank: false },
      training_context: 8192,
      recommended_settings: { context_size: 8192 },
    },
    {
      id: "stand-in-echo-1b",
      name: "Stand-in Echo 1B",
      filename: "echo.gguf",
      status: "ready",
      capabilities: { chat: true, vision: false, embeddings: false, rerank: false },
      training_context: 8192,
    },
  ],
};

let child: ChildProcess | null = null;
let folder = "";
let base = "";

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const port = (server.address() as { port: number }).port;
  await new Promise((r) => server.close(r));
  return port;
}

describe.skipIf(!existsSync(BINARY))("the runtime as the local VLM", () => {
  beforeAll(async () => {
    folder = mkdtempSync(path.join(os.tmpdir(), "vision-runtime-"));
    writeFileSync(path.join(folder, "registry.json"), JSON.stringify(REGISTRY));
    for (const m of REGISTRY.models) writeFileSync(path.join(folder, m.filename), "GGUF");
    const port = await freePort();
    base = `http://127.0.0.1:${port}`;
    child = spawn(BINARY, [], {
      env: { ...process.env, KAVORENT_PORT: String(port), KAVORENT_CONFIG_DIR: folder, KAVORENT_MODELS_DIR: folder },
      stdio: ["ignore", "ignore", "inherit"],
    });
    const deadline = Date.now() + 30_000;
    for (;;) {
      if (child.exitCode !== null) throw new Error("the runtime stand-in ended");
      if (await fetch(`${base}/api/system`).then((r) => r.ok, () => false)) break;
      if (Date.now() > deadline) throw new Error("the runtime stand-in did not answer");
      await new Promise((r) => setTimeout(r, 25));
    }
  });

  afterAll(async () => {
    if (child && child.exitCode === null) {
      child.kill("SIGTERM");
      await new Promise((r) => child!.once("exit", r));
    }
    rmSync(folder, { recursive: true, force: true });
  });

  const settings = () => {
    const s = defaultSettings();
    s.runtime.baseUrl = base;
    return s;
  };
  const request = (modelId: string, extra: Partial<AnalyseRequest> = {}): AnalyseRequest => ({
    settings: settings(),
    modelId,
    consent: true,
    images: [{ mediaType: "image/png", base64: "iVBORw0KGgo=" }],
    question: "Что на схеме?",
    ...extra,
  });
  const analyse = (r: AnalyseRequest) => analyseImages(r, { fetch, clock: systemClock });

  test("its registry's vision flag makes a model a confirmed VLM with a thinking switch", async () => {
    const { models } = await listRuntime(fetch, base);
    const found = await confirmedVisionModels(settings(), models, { fetch, clock: systemClock });
    expect(found).toEqual([{ id: "stand-in-vision-2b", name: "Stand-in Vision 2B", provider: "kavorent", thinkingSwitch: true }]);
  });

  test("the vision model answers the question; the text model is refused", async () => {
    expect(await analyse(request("stand-in-vision-2b", { options: { thinking: "on" } }))).toEqual({ modelId: "stand-in-vision-2b", text: "echo: Что на схеме?" });
    await expect(analyse(request("stand-in-echo-1b"))).rejects.toMatchObject({ code: "vision_consent_required" });
  });

  test("an answer cut at the output limit is not passed on", async () => {
    const question = Array.from({ length: 300 }, (_, i) => `слово${i}`).join(" ");
    await expect(analyse(request("stand-in-vision-2b", { question, options: { maxOutputTokens: 256 } }))).rejects.toMatchObject({
      code: "vision_output_exhausted",
    });
  });
});
