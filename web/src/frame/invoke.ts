// Command invocation and event subscription over the shell's channel. No
// retry, time-out or queue is added here: a call rejects with the command's
// error value exactly as the shell hands it over (a string, or a record).
import { shellApi, type ShellApi, type ShellEventRecord } from "./shell";

const NO_SHELL = "the desktop shell is not available";
const PLUGIN_PREFIX = "plugin:";

// The shell's list as a set, made once per shell object.
const boundSets = new WeakMap<ShellApi, ReadonlySet<string>>();

function boundSet(shell: ShellApi): ReadonlySet<string> | undefined {
  if (!Array.isArray(shell.commands)) return undefined;
  let set = boundSets.get(shell);
  if (!set) {
    set = new Set(shell.commands);
    boundSets.set(shell, set);
  }
  return set;
}

// Whether the native side has `command`: plug-in commands always, catalogue
// commands when the shell lists them (or gives no list). Outside the shell
// nothing is bound.
export function commandBound(command: string): boolean {
  const shell = shellApi();
  if (!shell) return false;
  if (command.startsWith(PLUGIN_PREFIX)) return true;
  const set = boundSet(shell);
  return set === undefined || set.has(command);
}

// The text the native side answers for a name nobody handles.
export function notFoundText(command: string): string {
  return `Command ${command} not found`;
}

// Sends one command. A catalogue command the native side does not bind (an
// area still to come) is not sent: the call rejects at once with the text
// the native side would answer.
export function invokeCommand<T = unknown>(command: string, args: object = {}): Promise<T> {
  const shell = shellApi();
  if (!shell) return Promise.reject(NO_SHELL);
  if (!commandBound(command)) return Promise.reject(notFoundText(command));
  return shell.invoke(command, args) as Promise<T>;
}

export type EventTarget = { kind: "Any" } | { kind: "AnyLabel"; label: string };
export type Unlisten = () => void;

export interface Subscription {
  // Drops the callback at once; sends the unlisten as soon as the
  // subscription id is known (immediately when it already is).
  unlisten: Unlisten;
  // Settles once the shell confirmed the subscription (rejects when it
  // refused it).
  ready: Promise<void>;
}

// Subscribes `handler` to `event`. Unsubscribing before the shell answered
// delivers nothing more and unlistens once the id arrives.
export function subscribeEvent(
  event: string,
  handler: (record: ShellEventRecord) => void,
  label?: string,
): Subscription {
  const shell = shellApi();
  if (!shell) return { unlisten: () => {}, ready: Promise.reject(NO_SHELL) };
  let active = true;
  let eventId: number | undefined;
  let unlistenSent = false;
  const callbackId = shell.callback((record) => {
    if (active) handler(record);
  });
  const target: EventTarget = label === undefined ? { kind: "Any" } : { kind: "AnyLabel", label };
  const sendUnlisten = () => {
    if (unlistenSent || eventId === undefined) return;
    unlistenSent = true;
    void shell.invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
  const ready = shell
    .invoke("plugin:event|listen", { event, target, handler: callbackId })
    .then((id) => {
      eventId = id as number;
      if (!active) sendUnlisten();
    })
    .catch((error: unknown) => {
      shell.dropCallback(callbackId);
      throw error;
    });
  const unlisten = () => {
    if (!active) return;
    active = false;
    shell.dropCallback(callbackId);
    sendUnlisten();
  };
  return { unlisten, ready };
}

// Resolves to the unsubscribe function once the subscription is active.
export function listenEvent(
  event: string,
  handler: (record: ShellEventRecord) => void,
  label?: string,
): Promise<Unlisten> {
  const { unlisten, ready } = subscribeEvent(event, handler, label);
  return ready.then(() => unlisten);
}
