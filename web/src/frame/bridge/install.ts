// Builds `window.zendrikDesktop` from the bridge table. A command property
// returns the promise of its one invocation; an event property subscribes
// through the event plug-in and returns what its row says.
import { currentAccountKey } from "../account";
import { invokeCommand, listenEvent, subscribeEvent } from "../invoke";
import { shellApi, type ShellEventRecord } from "../shell";
import { buildArgs, type BridgeContext, type BridgeRow, type EventRow } from "./rows";
import { BRIDGE_TABLE, type BridgeProperty } from "./table";

// Property functions take what their screens give; the table fixes what is
// sent.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type BridgeFunction = (...args: any[]) => any;
export type DesktopBridge = Record<BridgeProperty, BridgeFunction>;

declare global {
  interface Window {
    zendrikDesktop?: DesktopBridge;
  }
}

function payloadText(payload: unknown): string {
  if (payload === undefined || payload === null) return "";
  if (typeof payload === "string") return payload;
  return JSON.stringify(payload);
}

function eventProperty(row: EventRow): BridgeFunction {
  return (handler: (value?: unknown) => void) => {
    const deliver = (record: ShellEventRecord) => {
      if (row.delivers === "nothing") handler();
      else if (row.delivers === "text") handler(payloadText(record.payload));
      else handler(record.payload);
    };
    if (row.returns === "promise") return listenEvent(row.event, deliver);
    const subscription = subscribeEvent(row.event, deliver);
    // A refused subscription is the caller's to notice through `ready`;
    // the plain form has no one to tell.
    subscription.ready.catch(() => {});
    if (row.returns === "function") return subscription.unlisten;
    return Object.assign(subscription.unlisten, { ready: subscription.ready });
  };
}

function rowProperty(row: BridgeRow, ctx: BridgeContext): BridgeFunction {
  switch (row.kind) {
    case "event":
      return eventProperty(row);
    case "custom":
      return row.make(ctx) as BridgeFunction;
    case "command":
      return (...values: unknown[]) => invokeCommand(row.command, buildArgs(row.params, values));
  }
}

export function createBridge(account: () => string | null = currentAccountKey): DesktopBridge {
  const ctx: BridgeContext = { invoke: (command, args) => invokeCommand(command, args), account };
  const bridge = {} as DesktopBridge;
  for (const [name, row] of Object.entries(BRIDGE_TABLE) as [BridgeProperty, BridgeRow][]) {
    bridge[name] = rowProperty(row, ctx);
  }
  return bridge;
}

// Installs the bridge when the page runs inside the desktop shell and no
// bridge exists yet. Returns whether a bridge is present afterwards.
export function installBridge(): boolean {
  if (window.zendrikDesktop) return true;
  if (!shellApi()) return false;
  window.zendrikDesktop = Object.freeze(createBridge()) as DesktopBridge;
  return true;
}

export function desktopBridge(): DesktopBridge | undefined {
  return typeof window === "undefined" ? undefined : window.zendrikDesktop;
}
