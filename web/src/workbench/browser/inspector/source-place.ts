// Turning an element's creation stack into a place in the source as
// written: the page's own frame, mapped through its script's source map
// when one arrives in time, else the place in the code the server sent.

import type { LoadedMap } from "./map-loader";
import { tidyPath } from "./paths";
import { originalPosition } from "./source-map";
import { ownFrame } from "./stack-frames";

export interface SourcePlace {
  file: string;
  line: number;
  column: number;
  generated?: true;
}

export const MAP_WAIT_MS = 2500;

function within<T>(promise: Promise<T>, ms: number, fallback: T): Promise<T> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(fallback), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      () => {
        clearTimeout(timer);
        resolve(fallback);
      },
    );
  });
}

/** The place of a creation stack, or null when it has no frame of the page's own. */
export async function placeFromStack(
  stack: unknown,
  loadMap: (scriptAddress: string) => Promise<LoadedMap | null>,
  documentAddress: string,
): Promise<SourcePlace | null> {
  const frame = ownFrame(stack);
  if (frame === null) return null;
  let loaded: LoadedMap | null = null;
  try {
    loaded = await within(loadMap(frame.url), MAP_WAIT_MS, null);
  } catch {
    // A loader that throws is a missing map.
  }
  const position = loaded === null ? null : originalPosition(loaded.map, frame.line, frame.column);
  if (loaded !== null && position !== null) {
    const file = tidyPath(position.file, loaded.base, documentAddress);
    return { file, line: position.line, column: position.column };
  }
  return { file: tidyPath(frame.url, null, documentAddress), line: frame.line, column: frame.column, generated: true };
}
