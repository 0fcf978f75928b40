// Loading the source map of a page script. Maps are read with the fetch
// the inspector keeps for itself, so the reads never show up among the
// page's own requests, and with the browser's cache, so a development
// server is asked at most once per script address.

import { inlineSourceMap, sourceMapReference } from "./source-map";

export type OwnFetch = (address: string, init: RequestInit) => Promise<Response>;

export interface LoadedMap {
  map: unknown;
  /** The address the map's source names are relative to: the map's own
   *  address, or the script's for a map held inline. */
  base: string;
}

async function readText(fetch: OwnFetch, address: string): Promise<string> {
  const response = await fetch(address, { cache: "force-cache" });
  if (!response.ok) throw new Error(`status ${response.status}`);
  return response.text();
}

async function load(fetch: OwnFetch, scriptAddress: string): Promise<LoadedMap | null> {
  const reference = sourceMapReference(await readText(fetch, scriptAddress));
  if (reference === null) return null;
  if (reference.startsWith("data:")) {
    const map = inlineSourceMap(reference);
    return map === null ? null : { map, base: scriptAddress };
  }
  const mapAddress = new URL(reference, scriptAddress).href;
  return { map: JSON.parse(await readText(fetch, mapAddress)), base: mapAddress };
}

/** A loader that answers one shared promise per script address; every
 *  failure, and every address that is not http or https, gives no map. */
export function sourceMapLoader(fetch: OwnFetch | null): (scriptAddress: string) => Promise<LoadedMap | null> {
  const cache = new Map<string, Promise<LoadedMap | null>>();
  return (scriptAddress) => {
    let pending = cache.get(scriptAddress);
    if (pending === undefined) {
      pending =
        fetch !== null && /^https?:/i.test(scriptAddress)
          ? load(fetch, scriptAddress).catch(() => null)
          : Promise.resolve(null);
      cache.set(scriptAddress, pending);
    }
    return pending;
  };
}
