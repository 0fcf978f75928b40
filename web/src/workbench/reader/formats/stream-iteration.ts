// pdf.js reads page text with `for await` over a ReadableStream. WebKitGTK's
// streams have no async iterator, so the loop throws "undefined is not a
// function". This adds the standard `values()` / `[Symbol.asyncIterator]`
// where they are missing, on top of the stream's own reader: chunks in
// order, the lock released at the end, and the stream cancelled when the
// loop is left early (unless `preventCancel`).

type Proto = { getReader(): ReadableStreamDefaultReader<unknown> };

export function ensureStreamIteration(proto: object = ReadableStream.prototype): void {
  const target = proto as Record<PropertyKey, unknown>;
  if (typeof target[Symbol.asyncIterator] === "function") return;
  async function* values(this: Proto, options?: { preventCancel?: boolean }) {
    const reader = this.getReader();
    let settled = false;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) {
          settled = true;
          return;
        }
        yield value;
      }
    } catch (error) {
      settled = true;
      throw error;
    } finally {
      if (!settled && !options?.preventCancel) await reader.cancel().catch(() => undefined);
      reader.releaseLock();
    }
  }
  for (const key of ["values", Symbol.asyncIterator]) {
    Object.defineProperty(proto, key, { value: values, writable: true, configurable: true, enumerable: false });
  }
}
