// Starts the OpenAI-compatible stand-in on loopback for tests that run in
// Node: it prints its two ports as the first line of its output, and is
// stopped by the pid this helper started.
import { spawn } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, beforeEach } from "vitest";

const here = path.dirname(fileURLToPath(import.meta.url));
const SERVER = path.resolve(here, "../../stand-ins/openai-compatible/server.mjs");

export interface OpenAiStandIn {
  // The OpenAI, Ollama and LM Studio routes.
  base: string;
  // Reset, scripting and the record of requests.
  control: string;
  stop(): Promise<void>;
}

export async function startOpenAiStandIn(extraArgs: string[] = []): Promise<OpenAiStandIn> {
  const child = spawn(process.execPath, [SERVER, "--plain", ...extraArgs], { stdio: ["ignore", "pipe", "inherit"] });
  const ports = await new Promise<{ http: number; control: number }>((resolve, reject) => {
    let text = "";
    child.stdout!.on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(JSON.parse(text.split("\n")[0]));
    });
    child.once("exit", () => reject(new Error("the stand-in ended")));
  });
  return {
    base: `http://127.0.0.1:${ports.http}`,
    control: `http://127.0.0.1:${ports.control}`,
    async stop() {
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        await new Promise((r) => child.once("exit", r));
      }
    },
  };
}

// The stand-in for one test file: started before its tests, reset before
// each test and stopped after them. `base` and `control` are filled in
// once it runs.
export function useOpenAiStandIn(): { base: string; control: string } {
  const live = { base: "", control: "" };
  let standIn: OpenAiStandIn | undefined;
  beforeAll(async () => {
    standIn = await startOpenAiStandIn();
    live.base = standIn.base;
    live.control = standIn.control;
  });
  afterAll(async () => {
    await standIn?.stop();
  });
  beforeEach(async () => {
    await fetch(`${live.control}/reset`, { method: "POST" });
  });
  return live;
}
