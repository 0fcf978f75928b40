// Command invocation and event subscription over the shell's channel. No
// retry, time-out or queue is added here: a call rejects with the command's
// error value exactly as the shell hands it over (a string, or a record).
import { shellApi, type ShellEventRecord } from "./shell";

const NO_SHELL = "the desktop shell is not available";

export function invokeCommand<T = unknown>(command: string, args: object = {}): Promise<T> {
  const shell = shellApi();
  if (!shell) return Promise.reject(NO_SHELL);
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
