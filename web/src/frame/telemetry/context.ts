// The context sent with every batch: the application's version and update
// channel, the machine (from the native memory probe) and the page's
// language and time zone. A fact that is not known is left out.

export const VERSION_UNTIL_READ = "0.0.16";

export interface BatchContext {
  app_version: string;
  channel?: string;
  os?: string;
  os_version?: string;
  arch?: string;
  chip?: string;
  ram_gb?: number;
  locale?: string;
  timezone?: string;
}

export interface ContextFacts {
  version: string | null;
  channel: string | null;
  // The native probe's answer (null until read, or when it failed).
  machine: unknown;
  // The page's own platform, used when the probe names none.
  pagePlatform: string | null;
  locale: string | null;
  timezone: string | null;
}

const GPU_CHIPS = new Set(["nvidia", "amd", "intel"]);
const GIB = 1024 ** 3;

function field(record: unknown, name: string): unknown {
  return typeof record === "object" && record !== null ? (record as Record<string, unknown>)[name] : undefined;
}

function text(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

function chipOf(machine: unknown, os: string | undefined): string | undefined {
  if (field(machine, "unified") === true && os === "macos") return "apple";
  const vendor = text(field(field(machine, "gpu"), "vendor"))?.toLowerCase();
  if (vendor && GPU_CHIPS.has(vendor)) return vendor;
  const cpu = text(field(machine, "cpuName"))?.toLowerCase() ?? "";
  if (cpu.includes("intel")) return "intel";
  if (cpu.includes("amd")) return "amd";
  return undefined;
}

export function batchContext(facts: ContextFacts): BatchContext {
  const { machine } = facts;
  const os = text(field(machine, "platform")) ?? (facts.pagePlatform && facts.pagePlatform !== "unknown" ? facts.pagePlatform : undefined);
  const total = field(machine, "totalBytes");
  const context: BatchContext = { app_version: facts.version ?? VERSION_UNTIL_READ };
  const entries: [keyof BatchContext, string | number | undefined][] = [
    ["channel", facts.channel ?? undefined],
    ["os", os],
    ["os_version", text(field(machine, "osVersion"))],
    ["arch", field(machine, "unified") === true ? "arm64" : undefined],
    ["chip", chipOf(machine, os)],
    ["ram_gb", typeof total === "number" && Number.isFinite(total) && total > 0 ? Math.round(total / GIB) : undefined],
    ["locale", facts.locale ?? undefined],
    ["timezone", facts.timezone ?? undefined],
  ];
  for (const [key, value] of entries) if (value !== undefined && value !== "") (context as unknown as Record<string, unknown>)[key] = value;
  return context;
}
