// @vitest-environment node
// Reading the "Добавить плагин" input: which kind of server, which command
// line, which id.
import { describe, expect, test } from "vitest";
import { parseServerInput, splitCommandLine, suggestedId, uniqueId } from "./add-input";
import type { ServerConfig } from "./records";

const stdio = (command: string, args: string[]): ServerConfig => ({
  id: "", transport: "stdio", command, args, env: null, cwd: null, framing: "ndjson", enabled: true,
});

describe("ids", () => {
  test.each([
    ["npx -y @modelcontextprotocol/server-memory", "memory"],
    ["npx -y @modelcontextprotocol/server-filesystem@2025.1.0 /home/me", "me"],
    ["uvx mcp-server-git --repository {{repo}}", "git"],
    ["node /opt/tools/weather-mcp-server.mjs", "weather"],
    ["node ./dist/index.js stdio", "stdio"],
    ["npx -y figma-mcp", "figma"],
    ["npx -y ab-mcp", "ab-mcp"],
    ["npx -y server-ab", "server-ab"],
    ["./Run_Me.SH", "run-me"],
    ["npx -y @scope/---", "server"],
  ])("%s → %s", (line, id) => {
    const [command, ...args] = splitCommandLine(line);
    expect(suggestedId(stdio(command, args))).toBe(id);
  });

  test.each([
    ["https://www.example.com/mcp", "example-com"],
    ["http://127.0.0.1:8080/mcp", "127-0-0-1"],
  ])("HTTP %s → %s", (url, id) => {
    expect(suggestedId({ id: "", transport: "http", url, bearer: null, enabled: true })).toBe(id);
  });

  test("the same command twice gets a suffix, and the next free one after that", () => {
    const taken = new Set<string>();
    const first = parseServerInput("npx -y @modelcontextprotocol/server-memory", { taken })!;
    taken.add(first.config.id);
    const second = parseServerInput("npx -y @modelcontextprotocol/server-memory", { taken })!;
    expect([first.config.id, second.config.id]).toEqual(["memory", "memory-2"]);
    expect(uniqueId("memory", new Set(["memory", "memory-2"]))).toBe("memory-3");
  });
});

describe("the input", () => {
  test.each([
    ["/srv/tool.js", "node", ["/srv/tool.js"]],
    ["~/bin/tool.mjs", "node", ["~/bin/tool.mjs"]],
    ["./tool.cjs", "node", ["./tool.cjs"]],
    ["../tool.ts", "npx", ["-y", "tsx", "../tool.ts"]],
    ["/srv/tool.py", "python3", ["/srv/tool.py"]],
    ["/srv/tool.sh", "bash", ["/srv/tool.sh"]],
    ["/srv/tool", "/srv/tool", []],
  ])("the path %s runs with its interpreter", (input, command, args) => {
    const parsed = parseServerInput(input, { taken: new Set() })!;
    expect(parsed.kind).toBe("path");
    expect(parsed.config).toMatchObject({ transport: "stdio", command, args });
    expect(parsed.preview).toBe(`Запуск: ${[command, ...args].join(" ")} · «${parsed.config.id}»`);
  });

  test("quotes group words of a command line, and the framing box applies", () => {
    const parsed = parseServerInput(`python3 -m "my server" --name 'a b'`, { taken: new Set(), contentLength: true })!;
    expect(parsed.kind).toBe("command");
    expect(parsed.config).toMatchObject({ command: "python3", args: ["-m", "my server", "--name", "a b"], framing: "content-length" });
    expect(parsed.preview).toBe(`Процесс: python3 · будет добавлен как «a-b»`);
  });

  test("a URL is an HTTP server with its bearer; a path with blanks is a command line", () => {
    const url = parseServerInput(" https://mcp.example.com/mcp ", { taken: new Set(), bearer: " tok " })!;
    expect(url.config).toMatchObject({ transport: "http", url: "https://mcp.example.com/mcp", bearer: "tok", id: "mcp-example-com" });
    expect(url.preview).toBe("Сервер по адресу · будет добавлен как «mcp-example-com»");
    expect(parseServerInput("/opt/my tool.js", { taken: new Set() })!.kind).toBe("command");
    expect(parseServerInput("   ", { taken: new Set() })).toBeNull();
  });
});
