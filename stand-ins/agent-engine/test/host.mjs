// A minimal host for the tests: starts the engine, writes the lease, sends
// request frames and answers native requests with a test-supplied handler.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { lineSplitter } from '../lib/wire.mjs';

const SERVICE = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'service.mjs');

// The folders handed out, removed when this process exits (a test run
// makes hundreds).
const made = [];
process.on('exit', () => {
  for (const directory of made) {
    try {
      fs.rmSync(directory, { recursive: true, force: true });
    } catch {
      // Left behind rather than failing the run at its exit.
    }
  }
});

export function tempDirectory() {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'agent-engine-test-'));
  made.push(directory);
  return directory;
}

// A canned streamed chat completion: reasoning first, then text and/or
// tool calls split across several SSE events and base64 chunks.
export function sseChunks({ text = '', toolCalls = [], reasoning = '' }) {
  const events = [];
  if (reasoning) events.push({ choices: [{ index: 0, delta: { reasoning_content: reasoning } }] });
  if (text) {
    const half = Math.ceil(text.length / 2);
    events.push({ choices: [{ index: 0, delta: { content: text.slice(0, half) } }] });
    events.push({ choices: [{ index: 0, delta: { content: text.slice(half) } }] });
  }
  toolCalls.forEach((call, index) => {
    const args = JSON.stringify(call.arguments ?? {});
    events.push({
      choices: [{ index: 0, delta: { tool_calls: [{ index, id: call.id, function: { name: call.name, arguments: args.slice(0, 3) } }] } }],
    });
    events.push({
      choices: [{ index: 0, delta: { tool_calls: [{ index, function: { arguments: args.slice(3) } }] } }],
    });
  });
  const body = events.map((event) => `data: ${JSON.stringify(event)}\n\n`).join('') + 'data: [DONE]\n\n';
  const bytes = Buffer.from(body);
  const cut = Math.floor(bytes.length / 3);
  return [bytes.subarray(0, cut), bytes.subarray(cut, 2 * cut), bytes.subarray(2 * cut)].map((part) =>
    part.toString('base64'),
  );
}

export class TestHost {
  // onNative(method, payload) -> result | {error: code} | undefined (no answer)
  constructor(directory, onNative) {
    this.directory = directory;
    this.onNative = onNative;
    this.waiting = new Map();
    this.natives = [];
  }

  start() {
    this.nonce = crypto.randomUUID();
    fs.writeFileSync(path.join(this.directory, 'service.native-lease'), JSON.stringify({ nonce: this.nonce, pid: process.pid }));
    this.child = spawn(process.execPath, [SERVICE, '--directory', this.directory, '--native-lease', this.nonce], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    // A write to an engine that has gone (a page still polling after the
    // test stopped it) fails that write's request; it must not end the run
    // as an uncaught EPIPE.
    this.child.stdin.on('error', () => undefined);
    this.child.stdout.on('data', lineSplitter((line) => this.onLine(JSON.parse(line))));
    return this.request({ command: 'Attach', version: 4 });
  }

  onLine(message) {
    if ('nativeId' in message) {
      this.natives.push(message);
      Promise.resolve(this.onNative(message.method, message.payload)).then((answer) => {
        if (answer === undefined) return;
        const frame = answer && answer.error
          ? { error: { code: answer.error, noEffect: false }, nativeReply: message.nativeId, ok: false }
          : { nativeReply: message.nativeId, ok: true, result: answer };
        this.child.stdin.write(`${JSON.stringify(frame)}\n`, () => undefined);
      });
      return;
    }
    const entry = this.waiting.get(message.id);
    if (!entry) return;
    this.waiting.delete(message.id);
    if (message.ok === true && 'result' in message) entry.resolve(message.result);
    else entry.reject(new Error(`Kernel: ${message.error?.code}`));
  }

  request(payload) {
    const id = crypto.randomBytes(16).toString('hex');
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.child.stdin.write(`${JSON.stringify({ id, payload })}\n`, (error) => {
        if (!error) return;
        this.waiting.delete(id);
        reject(new Error(`Kernel: the engine is gone (${error.code ?? error.message})`));
      });
    });
  }

  async stop() {
    this.child.stdin.write('{"id":"shutdown","payload":{"command":"Shutdown"}}\n');
    await this.exited;
  }

  async kill() {
    this.child.kill('SIGKILL');
    await this.exited;
  }
}

export async function until(predicate, { timeoutMs = 5000, stepMs = 20 } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > end) throw new Error('condition not reached in time');
    await new Promise((resolve) => setTimeout(resolve, stepMs));
  }
}

// The host's ProjectRead as the workbench answers a whole read of a file
// under the payload's root, for `natives` (other methods: unexpected_native).
export function projectRead(method, payload) {
  if (method !== 'ProjectRead') return { error: 'unexpected_native' };
  try {
    const bytes = fs.readFileSync(path.join(payload.root, payload.args.path));
    const text = bytes.toString('utf8');
    return {
      binary: false, content: text, sha256: crypto.createHash('sha256').update(bytes).digest('hex'),
      size: bytes.length, truncated: false, total_lines: text.split('\n').length,
    };
  } catch {
    return { error: 'not_found' };
  }
}
