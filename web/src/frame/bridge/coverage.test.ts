// @vitest-environment node
// The bridge against the command catalogue: every command and argument key
// it sends exists there, and the only catalogue commands it leaves out are
// the ones screens invoke directly (voice input, response notifications)
// and the cancellation that `mcpCallTool` sends for itself.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, test } from "vitest";
import { rowKeys, type BridgeRow } from "./rows";
import { BRIDGE_TABLE } from "./table";

interface CatalogueParam {
  key?: string;
}
interface CatalogueRow {
  name: string;
  params: CatalogueParam[];
}

const catalogue: CatalogueRow[] = JSON.parse(
  readFileSync(resolve(__dirname, "../../../../app-config/commands.json"), "utf8"),
).commands;
const catalogueKeys = new Map(catalogue.map((c) => [c.name, c.params.flatMap((p) => (p.key ? [p.key] : []))]));
const rows = Object.entries(BRIDGE_TABLE) as [string, BridgeRow][];
const commandRows = rows.filter(([, row]) => row.kind !== "event");

describe("bridge coverage", () => {
  test("209 properties: 196 commands and 13 events", () => {
    expect(rows.length).toBe(209);
    expect(commandRows.length).toBe(196);
    expect(new Set(commandRows.map(([, row]) => (row.kind === "event" ? "" : row.command))).size).toBe(196);
  });

  test("every command and key the bridge sends is in the catalogue", () => {
    const problems: string[] = [];
    for (const [property, row] of commandRows) {
      if (row.kind === "event") continue;
      for (const { command, keys } of rowKeys(row)) {
        const known = catalogueKeys.get(command);
        if (!known) {
          problems.push(`${property}: unknown command ${command}`);
          continue;
        }
        for (const key of keys) if (!known.includes(key)) problems.push(`${property}: ${command} has no key ${key}`);
      }
    }
    expect(problems).toEqual([]);
  });

  test("the catalogue commands outside the bridge are exactly the seven direct ones", () => {
    const bridged = new Set<string>(commandRows.map(([, row]) => (row.kind === "event" ? "" : row.command)));
    const uncovered = catalogue.map((c) => c.name).filter((name) => !bridged.has(name));
    expect(uncovered.sort()).toEqual(
      [
        "dictation_devices",
        "dictation_start",
        "dictation_stop",
        "mcp_cancel_request",
        "response_notification_permission",
        "response_notification_settings",
        "send_response_notification",
      ].sort(),
    );
  });
});
