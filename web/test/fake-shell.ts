// A stand-in for the shell's script interface, installed before any page
// script runs (page.addInitScript). Every invoke goes to the test through
// the exposed binding `__fakeShellInvoke`, which records it and answers
// from the test's handlers; `__fakeShellEmit(event, payload)` delivers an
// event to the page's listeners in the order they subscribed.
//
// This function is serialised into the page: it may use nothing from
// outside its own body.
export function installFakeShell(): void {
  type Answer = { ok: true; value: unknown } | { ok: false; error: unknown };
  type Record = { event: string; id: number; payload: unknown };
  const w = window as unknown as {
    __zendrikShell?: unknown;
    __fakeShellInvoke(cmd: string, args: unknown): Promise<Answer>;
    __fakeShellEmit?: (event: string, payload: unknown) => number;
  };
  let nextCallback = 1;
  const callbacks = new Map<number, (record: Record) => void>();
  const listeners: { event: string; eventId: number; handler: number }[] = [];
  const shell = Object.freeze({
    async invoke(cmd: string, args: unknown) {
      const sent = args === undefined ? {} : JSON.parse(JSON.stringify(args));
      const answer = await w.__fakeShellInvoke(String(cmd), sent);
      if (!answer.ok) throw answer.error;
      if (cmd === "plugin:event|listen") {
        listeners.push({ event: sent.event, eventId: answer.value as number, handler: sent.handler });
      } else if (cmd === "plugin:event|unlisten") {
        const at = listeners.findIndex((l) => l.event === sent.event && l.eventId === sent.eventId);
        if (at >= 0) listeners.splice(at, 1);
      }
      return answer.value;
    },
    callback(fn: (record: Record) => void, once?: boolean) {
      const id = nextCallback++;
      callbacks.set(id, once ? (r) => (callbacks.delete(id), fn(r)) : fn);
      return id;
    },
    dropCallback(id: number) {
      callbacks.delete(id);
    },
  });
  Object.defineProperty(window, "__zendrikShell", { value: shell, enumerable: false });
  w.__fakeShellEmit = (event, payload) => {
    let delivered = 0;
    for (const l of [...listeners]) {
      if (l.event !== event) continue;
      const fn = callbacks.get(l.handler);
      if (!fn) continue;
      fn({ event, id: l.eventId, payload });
      delivered += 1;
    }
    return delivered;
  };
}
