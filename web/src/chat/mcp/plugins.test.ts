// @vitest-environment node
// The "zendrik-plugins" tools over a fixture catalogue row, and how a
// server's answer becomes what the model reads.
import { describe, expect, test } from "vitest";
import { resultOf } from "./handler";
import type { ServerState } from "./layer";
import { pluginInstall, pluginsList, statusWord, type CatalogueEntry, type PluginsDeps } from "./plugins";
import type { ServerConfig } from "./records";

const ROW: CatalogueEntry = {
  id: "files",
  name: "Файлы",
  description: "Работа с файлами",
  tools: 3,
  transport: "stdio",
  command: "npx",
  args: ["-y", "@scope/files", "{{root}}"],
  parameters: [
    { key: "root", label: "Папка", target: "arg", folder: true },
    { key: "token", label: "Токен", hint: "из настроек сервиса", target: "env", env: "FILES_TOKEN" },
  ],
};

const running = (tools = 3): ServerState => ({ status: "running", error: null, note: null, oauth: false, needsSignIn: false, diagnostics: [], tools: Array.from({ length: tools }, (_, i) => ({ name: `t${i}`, inputSchema: {} })) });
const config = (enabled = true): ServerConfig => ({ id: "files", transport: "stdio", command: "npx", args: [], env: null, cwd: null, framing: "ndjson", enabled });

function deps(over: Partial<PluginsDeps> = {}): PluginsDeps & { connected: ServerConfig[] } {
  const connected: ServerConfig[] = [];
  return {
    connected,
    catalogue: () => [ROW],
    configs: () => [],
    state: () => undefined,
    connect: async (c) => {
      connected.push(c);
      return running();
    },
    projectFolder: "/work/project",
    ...over,
  };
}

test.each([
  [undefined, undefined, "не подключён"],
  [config(), running(), "работает"],
  [config(), { ...running(), status: "error" as const, error: "spawn failed" }, "ошибка: spawn failed"],
  [config(false), undefined, "выключен"],
  [config(), undefined, "подключён, не запущен"],
])("status word %#", (c, state, word) => expect(statusWord(c, state)).toBe(word));

test("plugins_list gives each row with its state and the values it needs", () => {
  expect(JSON.parse(pluginsList(deps({ configs: () => [config()], state: () => running() })))).toEqual({
    plugins: [{ id: "files", name: "Файлы", description: "Работа с файлами", tools: 3, status: "работает", needs: ["token"] }],
  });
});

describe("plugin_install", () => {
  test("unknown, already running and missing values", async () => {
    expect(await pluginInstall(deps(), { id: "nope" })).toBe("Плагина «nope» нет в каталоге. Посмотри plugins_list.");
    expect(await pluginInstall(deps({ state: () => running() }), { id: "files" })).toBe("Плагин «Файлы» уже работает.");
    expect(JSON.parse(await pluginInstall(deps(), { id: "files" }))).toEqual({
      ok: false,
      needs_user: true,
      message: "Плагину «Файлы» нужно: Токен (из настроек сервиса). Это вводит пользователь сам на странице «Плагины» — попроси его об этом одной фразой и скажи, где взять.",
    });
  });

  test("the folder comes from the chat, the rest from the call; the tool count is reported", async () => {
    const d = deps();
    expect(await pluginInstall(d, { id: "files", token: "t-1" })).toBe("Плагин «Файлы» подключён: 3 инструментов. Они будут доступны в новой задаче.");
    expect(d.connected[0]).toMatchObject({ args: ["-y", "@scope/files", "/work/project"], env: { FILES_TOKEN: "t-1" } });
    const tight = deps({ toolsFit: () => false });
    expect(await pluginInstall(tight, { id: "files", token: "t" })).toBe(
      "Плагин «Файлы» подключён, но его 3 инструментов не помещаются в окно текущей модели. Скажи пользователю: нужна модель с большим контекстом или отключить часть других плагинов на странице «Плагины».",
    );
  });
});

test.each([
  [{ content: [{ type: "text", text: "a" }, { type: "text", text: "b" }] }, { data: "a\nb" }],
  [{ content: [{ type: "text", text: "bad" }], isError: true }, { error: { code: "mcp_tool_error", message: "bad" } }],
  [{ content: [], structuredContent: { x: 1 } }, { data: '{"x":1}' }],
  [{ content: [{ type: "image", data: "AAA", mimeType: "image/png" }] }, { data: "", media: [{ mimeType: "image/png", data: "AAA" }] }],
])("a server answer %# as the model reads it", (answer, result) => expect(resultOf(answer)).toEqual(result));
