// The bridge table's vocabulary. A command row names its catalogue command
// and, per positional parameter of the bridge property, the argument key it
// fills; keys are typed against the generated catalogue types, so a key the
// command does not take fails the type check.
import type { CommandArgs, CommandName } from "../../generated/commands";
import type { JsonValue } from "../../bridge/records";

export type ArgKey<K extends CommandName> = Extract<keyof CommandArgs[K], string>;

// How one argument is filled from the caller's value.
export interface ArgRule<S extends string = string> {
  key: S;
  // The field of a flattened object the value comes from (default: key).
  from?: string;
  // Sent when the caller gives nothing (undefined or null).
  absent?: JsonValue;
  // Sent as a boolean whatever the caller gives.
  bool?: true;
  // An empty text counts as nothing and is sent as null.
  emptyAsNull?: true;
}

export type Arg<S extends string> = S | ArgRule<S>;
// One positional parameter: a single argument, or an object whose fields
// are spread into several arguments.
export type Param<S extends string> = Arg<S> | { fields: readonly Arg<S>[] };

export const opt = <S extends string>(key: S): ArgRule<S> => ({ key, absent: null });
export const dflt = <S extends string>(key: S, absent: JsonValue): ArgRule<S> => ({ key, absent });
export const bool = <S extends string>(key: S): ArgRule<S> => ({ key, bool: true });
export const emptyNull = <S extends string>(key: S): ArgRule<S> => ({ key, emptyAsNull: true });
export const field = <S extends string>(from: string, rule: S | ArgRule<S>): ArgRule<S> =>
  typeof rule === "string" ? { key: rule, from } : { ...rule, from };
export const fields = <S extends string>(...list: Arg<S>[]): { fields: readonly Arg<S>[] } => ({
  fields: list,
});

export interface CommandRow {
  kind: "command";
  command: CommandName;
  params: readonly Param<string>[];
}

// A row whose call needs more than argument filling; `keys` lists every
// argument key it sends, `also` any further command it may send.
export interface CustomRow {
  kind: "custom";
  command: CommandName;
  keys: readonly string[];
  also?: readonly { command: CommandName; keys: readonly string[] }[];
  make: (ctx: BridgeContext) => (...args: never[]) => unknown;
}

export type EventDelivery = "payload" | "text" | "nothing";
// What the property returns: the unsubscribe function, its promise, or the
// function carrying a "ready" promise.
export type EventReturn = "function" | "promise" | "ready";

export interface EventRow {
  kind: "event";
  event: string;
  delivers: EventDelivery;
  returns: EventReturn;
}

export type BridgeRow = CommandRow | CustomRow | EventRow;

export interface BridgeContext {
  invoke: <K extends CommandName>(command: K, args: CommandArgs[K]) => Promise<unknown>;
  account: () => string | null;
}

export function cmd<K extends CommandName>(command: K, ...params: Param<ArgKey<K>>[]): CommandRow {
  return { kind: "command", command, params };
}

export function custom<K extends CommandName>(
  command: K,
  keys: readonly ArgKey<K>[],
  make: CustomRow["make"],
  also?: CustomRow["also"],
): CustomRow {
  return { kind: "custom", command, keys, make, also };
}

export function also<K extends CommandName>(command: K, keys: readonly ArgKey<K>[]) {
  return { command, keys };
}

export function event(name: string, delivers: EventDelivery, returns: EventReturn): EventRow {
  return { kind: "event", event: name, delivers, returns };
}

const ruleOf = (arg: Arg<string>): ArgRule =>
  typeof arg === "string" ? { key: arg } : arg;

function fill(out: Record<string, unknown>, rule: ArgRule, value: unknown): void {
  if (rule.bool) out[rule.key] = Boolean(value);
  else if (rule.emptyAsNull) out[rule.key] = value === undefined || value === null || value === "" ? null : value;
  else if (rule.absent !== undefined) out[rule.key] = value ?? rule.absent;
  else out[rule.key] = value;
}

// The argument object of one call of a command row.
export function buildArgs(params: readonly Param<string>[], values: readonly unknown[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  params.forEach((param, index) => {
    const value = values[index];
    if (typeof param === "object" && "fields" in param) {
      const source = (value ?? {}) as Record<string, unknown>;
      for (const arg of param.fields) {
        const rule = ruleOf(arg);
        fill(out, rule, source[rule.from ?? rule.key]);
      }
    } else {
      fill(out, ruleOf(param), value);
    }
  });
  return out;
}

// Every argument key a row sends, per command (for the coverage check).
export function rowKeys(row: CommandRow | CustomRow): { command: CommandName; keys: string[] }[] {
  if (row.kind === "custom") {
    return [{ command: row.command, keys: [...row.keys] }, ...(row.also ?? []).map((a) => ({ command: a.command, keys: [...a.keys] }))];
  }
  const keys: string[] = [];
  for (const param of row.params) {
    if (typeof param === "object" && "fields" in param) keys.push(...param.fields.map((a) => ruleOf(a).key));
    else keys.push(ruleOf(param).key);
  }
  return [{ command: row.command, keys }];
}
