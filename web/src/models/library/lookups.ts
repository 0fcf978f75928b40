// Registry lookups: the size, parameters and quantization of variants no
// other source knows, asked six at a time, with what arrived handed on
// every half second so the table fills in as answers come.
import { isObject } from "../../settings/record";
import type { Clock } from "../clock";
import { registryNameAndTag } from "./download";
import { labelOf, type SizeInfo } from "./remote";

export const LOOKUPS_AT_ONCE = 6;
export const LOOKUP_PUSH_MS = 500;


// An answer of the registry lookup; null (the registry has no such model)
// is size 0.
export function registrySize(answer: unknown): SizeInfo {
  if (!isObject(answer)) return { sizeBytes: 0, parameters: null, quantization: null };
  const size = answer.size;
  return {
    sizeBytes: typeof size === "number" && Number.isFinite(size) && size > 0 ? Math.round(size) : 0,
    parameters: labelOf(answer.parameters),
    quantization: labelOf(answer.quantization),
  };
}

export interface Weights {
  url: string;
  digest: string;
}

export function registryWeights(answer: unknown): Weights | null {
  const weights = isObject(answer) ? answer.weights : null;
  if (!isObject(weights) || typeof weights.url !== "string" || weights.url === "") return null;
  return { url: weights.url, digest: typeof weights.digest === "string" ? weights.digest : "" };
}

export type AskRegistry = (name: string, tag: string) => Promise<unknown>;

export interface LookupRound {
  answered: number; // lookups that got an answer, null included
  found: number; // answers with a size
  sizes: Map<string, SizeInfo>; // every answer, by variant id
}

// Asks for every id; `push` receives the answers so far (when there are
// new ones) every `LOOKUP_PUSH_MS` and once at the end. A lookup that
// fails is not answered and leaves its variant unknown.
export async function lookupSizes(
  ids: readonly string[],
  ask: AskRegistry,
  clock: Clock,
  push: (sizes: Map<string, SizeInfo>) => void,
): Promise<LookupRound> {
  const round: LookupRound = { answered: 0, found: 0, sizes: new Map() };
  const queue = [...ids];
  let fresh = false;
  const worker = async () => {
    for (let id = queue.shift(); id !== undefined; id = queue.shift()) {
      const { name, tag } = registryNameAndTag(id);
      try {
        const size = registrySize(await ask(name, tag));
        round.answered += 1;
        if (size.sizeBytes > 0) round.found += 1;
        round.sizes.set(id, size);
        fresh = true;
      } catch {
        // No answer: the variant stays as it was.
      }
    }
  };
  const flush = () => {
    if (!fresh) return;
    fresh = false;
    push(round.sizes);
  };
  let finished = false;
  const all = Promise.all(Array.from({ length: Math.min(LOOKUPS_AT_ONCE, ids.length) }, worker)).finally(() => {
    finished = true;
  });
  while (!finished) {
    const tick = new AbortController();
    await Promise.race([all, clock.sleep(LOOKUP_PUSH_MS, tick.signal).catch(() => undefined)]);
    tick.abort();
    flush();
  }
  return round;
}
