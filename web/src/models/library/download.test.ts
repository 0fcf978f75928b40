import { describe, expect, test } from "vitest";
import { until } from "../../../test/kernel-engine";
import { deferred } from "../../../test/browser/signed-in";
import { FakeBridge, makeRig, type Rig } from "../../../test/model-library";
import { DOWNLOAD_TEXTS, downloadFileName, pulledStatus, registryNameAndTag } from "./download";
import { STATUS_POLL_MS } from "./downloads";

const WEIGHTS = {
  size: 5_200_000_000,
  parameters: "8.2B",
  quantization: "Q4_K_M",
  weights: { url: "https://registry.example/v2/library/qwen3/blobs/sha256:abc", digest: `sha256:${"a".repeat(64)}`, size: 5_100_000_000 },
};

function rigWithRegistry(answer: unknown = WEIGHTS): Rig {
  const bridge = new FakeBridge();
  bridge.registry = async () => answer;
  return makeRig({ bridge });
}

const downloadOf = (rig: Rig, id = "qwen3:8b") => rig.library.state().variants.find((v) => v.id === id)?.download ?? null;
const polls = (rig: Rig) => rig.runtime.calls.filter((c) => c.startsWith("status")).length;

describe("download file names", () => {
  test.each<[string, string, string | null, string]>([
    ["qwen3", "8b", "Q4_K_M", "qwen3-8b-Q4_K_M.gguf"],
    ["llama3.2", "1b", "Q8_0", "llama3.2-1b-Q8_0.gguf"],
    ["hf.co/acme/tiny", "latest", "Q4_0", "hf.co-acme-tiny-latest-Q4_0.gguf"],
    ["gemma3", "1b", "Q4 K:M", "gemma3-1b-Q4-K-M.gguf"],
    ["модель", "1b", "Q4", "-------1b-Q4.gguf"],
    ["qwen3", "8b", null, "qwen3-8b.gguf"],
  ])("%s:%s %s", (family, tag, quantization, name) => {
    expect(downloadFileName(family, tag, quantization)).toBe(name);
  });
});

describe("registry name and tag", () => {
  test.each([
    ["qwen3:8b", "qwen3", "8b"],
    ["nomic-embed-text", "nomic-embed-text", "latest"],
    ["qwen3:", "qwen3", "latest"],
    ["hf.co/acme/tiny:Q4_K_M", "hf.co/acme/tiny", "Q4_K_M"],
  ])("%s", (id, name, tag) => {
    expect(registryNameAndTag(id)).toEqual({ name, tag });
  });
});

describe("progress", () => {
  test.each([
    [{ status: "downloading", total_bytes: 5.2e9, downloaded_bytes: 2.6e9, speed_bytes_per_sec: 12e6 }, 0.5, "2.6 ГБ из 5.2 ГБ · 12 МБ/с"],
    [{ status: "downloading", total_bytes: 800e6, downloaded_bytes: 200e6, speed_bytes_per_sec: 1.5e9 }, 0.25, "200 МБ из 800 МБ · 1.5 ГБ/с"],
    [{ status: "downloading", total_bytes: 100, downloaded_bytes: 100, speed_bytes_per_sec: 0 }, 0.99, "0 МБ из 0 МБ · 0 МБ/с"],
    [{ status: "downloading", download_progress: 42 }, 0.42, "скачивается"],
    [{ status: "downloading", download_progress: 100 }, 0.99, "скачивается"],
    [{ status: "downloading" }, null, "скачивается"],
  ])("%j", (answer, fraction, text) => {
    const read = pulledStatus(answer);
    expect(read.fraction === null ? null : Number(read.fraction.toFixed(4))).toBe(fraction);
    expect(read.text).toBe(text);
  });
});

describe("catalogue download", () => {
  test("asks the registry, pulls the weights, polls every second and ends installed", async () => {
    const rig = rigWithRegistry();
    rig.runtime.statusAnswers = [
      { status: "downloading", total_bytes: 5.2e9, downloaded_bytes: 2.6e9, speed_bytes_per_sec: 12e6 },
      { status: "ready" },
    ];
    const done = rig.library.download("qwen3:8b");
    expect(downloadOf(rig)).toMatchObject({ phase: "preparing", text: "подготовка" });
    await until(() => rig.clock.sleeping() > 0, "the first poll's wait");
    expect(rig.runtime.bodies[0]).toEqual({
      name: "qwen3:8b",
      source_url: "https://registry.example/v2/library/qwen3/blobs/sha256:abc?/qwen3-8b-Q4_K_M.gguf",
      sha256: "a".repeat(64),
      quantization: "Q4_K_M",
      parameters: "8.2B",
      family: "qwen3",
    });
    expect(polls(rig)).toBe(0);
    rig.clock.advance(STATUS_POLL_MS - 1);
    expect(polls(rig)).toBe(0);
    rig.clock.advance(1);
    await until(() => downloadOf(rig)?.fraction === 0.5, "the progress");
    expect(downloadOf(rig)).toEqual({ phase: "downloading", fraction: 0.5, text: "2.6 ГБ из 5.2 ГБ · 12 МБ/с", modelId: "m1" });
    rig.runtime.list = [{ id: "m1", name: "qwen3:8b", status: "ready" }];
    await until(() => rig.clock.sleeping() > 0, "the second poll's wait");
    rig.clock.advance(STATUS_POLL_MS);
    await done;
    const variant = rig.library.state().variants.find((v) => v.id === "qwen3:8b");
    expect(variant).toMatchObject({ download: null, installed: true });
    // The installed list is read at the start and at the end.
    expect(rig.runtime.calls.filter((c) => c === "models").length).toBeGreaterThanOrEqual(2);
    expect(rig.events).toEqual([
      { name: "model_download", props: { status: "started", family: "qwen3", size_gb: 5.2 } },
      { name: "model_download", props: { status: "finished", family: "qwen3", size_gb: 5.2 } },
    ]);
  });

  const refused = (error: unknown) => () => Promise.reject(error);
  test.each<[string, (rig: Rig) => void, string, string]>([
    ["no weights in the registry", (r) => (r.bridge.registry = async () => ({ ...WEIGHTS, weights: null })), DOWNLOAD_TEXTS.notInCatalogue, "not_found"],
    ["the registry does not know it", (r) => (r.bridge.registry = async () => null), DOWNLOAD_TEXTS.notInCatalogue, "not_found"],
    ["the runtime is not running", (r) => (r.runtime.pullAnswers = [refused(new TypeError("Failed to fetch"))]), DOWNLOAD_TEXTS.unreachable, "runtime_unreachable"],
    ["the disk is full", (r) => (r.runtime.pullAnswers = [refused(new Error("runtime pull: no space left on device"))]), "no space left on device", "disk_full"],
    ["the pull answers no id", (r) => (r.runtime.pullAnswers = [{}]), DOWNLOAD_TEXTS.notStarted, "other"],
    ["the checksum differs", (r) => (r.runtime.statusAnswers = [{ status: "error", error_message: "SHA-256 mismatch" }]), "SHA-256 mismatch", "checksum"],
    ["the download fails unexplained", (r) => (r.runtime.statusAnswers = [{ status: "error" }]), DOWNLOAD_TEXTS.failed, "other"],
    ["the runtime's own refusal", (r) => (r.runtime.pullAnswers = [refused(new Error("runtime pull: model exists"))]), "model exists", "other"],
  ])("fails when %s", async (_name, arrange, text, reason) => {
    const rig = rigWithRegistry();
    arrange(rig);
    const done = rig.library.download("qwen3:8b");
    await until(() => rig.clock.sleeping() > 0 || downloadOf(rig)?.phase === "failed", "a poll or the failure");
    if (downloadOf(rig)?.phase !== "failed") rig.clock.advance(STATUS_POLL_MS);
    await done;
    expect(downloadOf(rig)).toMatchObject({ phase: "failed", text });
    const failed = rig.events.find((e) => e.props.status === "failed");
    // The reason, never the error's text.
    expect(failed?.props).toEqual({ status: "failed", family: "qwen3", size_gb: 5.2, reason });
  });

  test("without the desktop application nothing is asked", async () => {
    const rig = makeRig({ bridge: null });
    await rig.library.download("qwen3:8b");
    expect(downloadOf(rig)?.text).toBe(DOWNLOAD_TEXTS.noDesktop);
    expect(rig.runtime.calls).not.toContain("pull");
    expect(rig.events).toEqual([]);
  });
});

describe("cancel", () => {
  test("before the pull answered: the id that arrives later is deleted at once", async () => {
    const rig = rigWithRegistry();
    const pull = deferred<unknown>();
    rig.runtime.pullAnswers = [() => pull.promise];
    const done = rig.library.download("qwen3:8b");
    await until(() => rig.runtime.calls.includes("pull"), "the pull");
    await rig.library.cancel("qwen3:8b");
    expect(downloadOf(rig)).toBeNull();
    expect(rig.runtime.calls.some((c) => c.startsWith("remove"))).toBe(false);
    pull.resolve({ id: "late-7" });
    await done;
    expect(rig.runtime.calls).toContain("remove late-7");
    expect(polls(rig)).toBe(0);
    expect(downloadOf(rig)).toBeNull();
    expect(rig.events.map((e) => e.props.status)).toEqual(["started"]);
  });

  test("while downloading: polling stops and the partial model is deleted", async () => {
    const rig = rigWithRegistry();
    rig.runtime.statusAnswers = [{ status: "downloading", download_progress: 10 }];
    const done = rig.library.download("qwen3:8b");
    await until(() => rig.clock.sleeping() > 0, "the first poll's wait");
    rig.clock.advance(STATUS_POLL_MS);
    await until(() => downloadOf(rig)?.fraction === 0.1, "the progress");
    await until(() => rig.clock.sleeping() > 0, "the next poll's wait");
    await rig.library.cancel("qwen3:8b");
    await done;
    expect(rig.runtime.calls).toContain("remove m1");
    expect(downloadOf(rig)).toBeNull();
    // No poll waits any more.
    expect(rig.clock.sleeping()).toBe(0);
  });

  test("a cancelled variant can be downloaded again at once", async () => {
    const rig = rigWithRegistry();
    const first = deferred<unknown>();
    rig.runtime.pullAnswers = [() => first.promise, { id: "m2" }];
    const one = rig.library.download("qwen3:8b");
    await until(() => rig.runtime.calls.includes("pull"), "the first pull");
    await rig.library.cancel("qwen3:8b");
    const two = rig.library.download("qwen3:8b");
    await until(() => downloadOf(rig)?.modelId === "m2", "the second download");
    first.resolve({ id: "m1" });
    await one;
    expect(rig.runtime.calls).toContain("remove m1");
    expect(downloadOf(rig)).toMatchObject({ phase: "downloading", modelId: "m2" });
    await rig.library.cancel("qwen3:8b");
    await two;
  });
});
