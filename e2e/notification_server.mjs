// The stand-in desktop notification server (tests/support/stub_notifications.py)
// as the e2e suites drive it: started with its flags, one JSON request per
// line, stopped by closing its input.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

// Resolves with {ask(op), stop()} once the server owns the name.
export async function startNotificationServer(flags = []) {
  const child = spawn("/usr/bin/python3", [path.join(here, "../tests/support/stub_notifications.py"), ...flags], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async () => JSON.parse((await lines.next()).value);
  assert.deepEqual(await next(), { ready: true });
  return {
    async ask(op) {
      child.stdin.write(JSON.stringify({ op }) + "\n");
      return next();
    },
    async stop() {
      child.stdin.end();
      if (child.exitCode === null) await new Promise((r) => child.once("exit", r));
    },
  };
}
