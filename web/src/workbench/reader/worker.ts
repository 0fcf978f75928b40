// The isolated reader: one document per worker, answered once.
import { extractInWorker } from "./extract";

self.onmessage = async (event: MessageEvent) => {
  const data = event.data as { type?: unknown; bytes?: unknown; name?: unknown };
  if (!data || data.type !== "extract") return;
  const name = typeof data.name === "string" ? data.name : "";
  const bytes = data.bytes instanceof ArrayBuffer ? new Uint8Array(data.bytes) : new Uint8Array(0);
  self.postMessage(await extractInWorker(bytes, name));
};
