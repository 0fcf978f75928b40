import { describe, expect, it } from "vitest";
import { direct, INITIAL_MEMORY, type DirectorMemory } from "./director";
import { isCheckCommand, toolLabel } from "./tools";
import type { Scene, TikkuChat, TikkuExec, TikkuSignals } from "./types";

const base: TikkuChat = { mode: "working", chatId: "c1", empty: false, streaming: false, bodyStarted: false, execs: [], awaiting: false, lastFailed: false, introShown: true, modelId: "m1" };

// Feeds the director a sequence of chat states at given times, as the chat
// view does, and returns every scene.
function play(steps: [number, Partial<TikkuChat>, TikkuSignals?][], random = () => 0.3): Scene[] {
  let memory: DirectorMemory = INITIAL_MEMORY;
  return steps.map(([now, change, signals]) => {
    const result = direct({ ...base, ...change }, signals ?? {}, memory, now, random);
    memory = result.memory;
    return result.scene;
  });
}

const exec = (id: string, command: string, status: string, extra: Partial<TikkuExec> = {}): TikkuExec => ({ kind: "tool", id, command, status, ...extra });
const cmd = (id: string, line: string, status: string, output = ""): TikkuExec => ({ kind: "command", id, command: line, status, output });

// An operation from 0 to `end` ms whose executions finish at 1000 ms.
function operation(execs: TikkuExec[], end = 2000, change: Partial<TikkuChat> = {}, signals?: TikkuSignals): Scene {
  const running = execs.map((e) => ({ ...e, status: "inProgress" }));
  return play([
    [0, { streaming: true }],
    [500, { streaming: true, execs: running }],
    [1000, { streaming: true, execs }],
    [end, { streaming: false, execs, ...change }, signals],
  ]).at(-1) as Scene;
}

describe("the tool being run", () => {
  it.each([
    ["web_search", "Поиск в интернете"],
    ["web_research", "Глубокое исследование"],
    ["web_fetch", "Чтение страницы"],
    ["read_shown_page", "Чтение страницы"],
    ["show_page", "Открытие страницы"],
    ["project_read_file", "Чтение файла"],
    ["project_list_files", "Просмотр папки"],
    ["project_search", "Поиск по проекту"],
    ["project_explore", "Исследование проекта"],
    ["project_write_file", "Запись файла"],
    ["project_edit_file", "Правка файла"],
    ["project_make_dir", "Создание папки"],
    ["filesystem_make_dir", "Создание папки"],
    ["project_run_command", "Выполнение команды"],
    ["plugins_list", "Каталог плагинов"],
    ["plugin_install", "Подключение плагина"],
    ["skill_use", "Открытие навыка"],
    ["skill_save", "Сохранение навыка"],
  ])("%s is labelled %s", (name, label) => {
    expect(toolLabel(exec("t", name, "inProgress"))).toBe(label);
    const [, shown] = play([
      [0, { streaming: true }],
      [400, { streaming: true, execs: [exec("t", name, "inProgress")] }],
    ]);
    expect(shown.caption).toBe(label);
  });

  it.each([
    ["project_read_file", "attentive", "cards"],
    ["mcp_docs_lookup", "attentive", "cards"],
    ["get_weather", "attentive", "cards"],
    ["plugin_install", "focused", "join"],
    ["project_write_file", "focused", "track"],
  ])("%s shows %s %s", (name, expression, action) => {
    const [, shown] = play(
      [
        [0, { streaming: true }],
        [400, { streaming: true, execs: [exec("t", name, "inProgress")] }],
      ],
      () => 0.99,
    );
    expect(shown).toMatchObject({ expression, action: { type: action }, working: true });
  });

  it("a command without a tool label says it runs a command", () => {
    const [, shown] = play([
      [0, { streaming: true }],
      [400, { streaming: true, execs: [cmd("c", "make", "inProgress")] }],
    ]);
    expect(shown.caption).toBe("Выполнение команды");
  });

  it("the routine of other tools moves on every 5.2 s in the operation's order", () => {
    const running = [exec("t", "project_write_file", "inProgress")];
    const scenes = play([
      [0, { streaming: true }],
      [1000, { streaming: true, execs: running }],
      [6199, { streaming: true, execs: running }],
      [6200, { streaming: true, execs: running }],
      [11_400, { streaming: true, execs: running }],
      [16_600, { streaming: true, execs: running }],
    ]);
    const actions = scenes.slice(1).map((s) => s.action?.type);
    expect(actions[0]).toBe(actions[1]);
    expect(new Set(actions.slice(1, 4))).toEqual(new Set(["track", "build", "type"]));
    expect(actions[4]).toBe(actions[1]);
  });
});

describe("the operation", () => {
  it("the figure appears 350 ms after streaming starts", () => {
    const scenes = play([
      [0, { streaming: true }],
      [349, { streaming: true }],
      [350, { streaming: true }],
    ]);
    expect(scenes.map((s) => s.visible)).toEqual([false, false, true]);
  });

  it("model loading assembles first, then says the model is ready for 1.4 s", () => {
    const scenes = play([
      [0, { streaming: true, phaseStage: "loading" }],
      [400, { streaming: true, phaseStage: "loading" }],
      [5600, { streaming: true, phaseStage: "loading" }],
      [6000, { streaming: true, phaseStage: null }],
      [7399, { streaming: true, phaseStage: null }],
      [7400, { streaming: true, phaseStage: null }],
    ]);
    expect(scenes[1]).toMatchObject({ cloud: "assemble" });
    expect(scenes[2].action?.type).toBe("think");
    expect(scenes[3].caption).toBe("Модель готова");
    expect(scenes[4].caption).toBe("Модель готова");
    expect(scenes[5].caption).toBeUndefined();
  });

  it.each<[string, TikkuExec[], Partial<TikkuChat>, TikkuSignals | undefined, Partial<Scene> | null]>([
    ["a cancelled run", [], {}, { cancelAt: 1500 }, { expression: "neutral", exit: "sink" }],
    ["a failed turn", [], { lastFailed: true }, undefined, { expression: "warning" }],
    ["a failing test run", [cmd("c", "npm test", "failed", "1 failing")], {}, undefined, { caption: "Проверка не прошла: npm test", essential: true }],
    ["a passing linter", [cmd("c", "cargo clippy", "completed")], {}, undefined, { caption: "Проверки пройдены: cargo clippy" }],
    ["a listing, no check", [cmd("c", "ls", "completed")], {}, undefined, { expression: "neutral", action: { type: "glance" } }],
    ["one saved file", [exec("w", "project_write_file", "completed", { input: { path: "a.txt" } })], {}, undefined, { caption: "Изменения сохранены" }],
  ])("the end of %s", (_, execs, change, signals, expected) => {
    expect(operation(execs, 2000, change, signals)).toMatchObject(expected as object);
  });

  it.each([
    [2, "Изменения сохранены: 2 файла"],
    [5, "Изменения сохранены: 5 файлов"],
    [21, "Изменения сохранены: 21 файл"],
  ])("%i saved files", (n, caption) => {
    const writes = Array.from({ length: n }, (_, i) => exec(`w${i}`, "project_edit_file", "completed", { input: { path: `f${i}.ts` } }));
    expect(operation(writes).caption).toBe(caption);
  });

  it("a failed turn stays warning until the next change", () => {
    const scenes = play([
      [0, { streaming: true }],
      [1000, { streaming: false, lastFailed: true }],
      [60_000, { streaming: false, lastFailed: true }],
      [61_000, { streaming: true, lastFailed: false }],
    ]);
    expect(scenes[2].expression).toBe("warning");
    expect(scenes[3].visible).toBe(false);
  });

  it("an operation under 450 ms ends with nothing", () => {
    const scenes = play([
      [0, { streaming: true }],
      [449, { streaming: false, execs: [cmd("c", "npm test", "failed")] }],
    ]);
    expect(scenes[1].visible).toBe(false);
  });

  it.each<[string, TikkuExec, string | undefined, string]>([
    ["a refusal by the user", exec("w", "project_write_file", "failed", { output: "Пользователь отклонил вызов project_write_file." }), undefined, "hidden"],
    ["a target that does not answer", exec("f", "web_fetch", "failed", { output: "ECONNREFUSED", cwd: "/home/u/site" }), "site не отвечает", "warning"],
    ["a failed write", exec("w", "project_write_file", "failed", { output: "disk full", input: { path: "/p/notes.md" } }), "Не удалось сохранить notes.md", "warning"],
    ["an edit that missed its text", exec("e", "project_edit_file", "failed", { output: "old text not found" }), undefined, "warning"],
    ["a read that found nothing", exec("s", "project_search", "completed", { output: "" }), undefined, "curious"],
    ["a plugin installed", exec("p", "plugin_install", "completed"), "Плагин подключён", "joy"],
    ["a plugin that failed", exec("p", "plugin_install", "failed"), "Плагин не подключился", "warning"],
  ])("%s in the middle of a run", (_, finished, caption, expression) => {
    const scenes = play([
      [0, { streaming: true }],
      [400, { streaming: true, execs: [{ ...finished, status: "inProgress" }] }],
      [900, { streaming: true, execs: [finished] }],
    ]);
    const mid = scenes[2];
    expect(mid.caption).toBe(caption);
    expect(expression === "hidden" ? mid.key.startsWith("mid:") : mid.expression).toBe(expression === "hidden" ? false : expression);
  });
});

describe("other moments", () => {
  it.each([
    ["review", { caption: "Изменения подготовлены. Проверьте перед применением", expression: "waiting" }],
    ["permission", { expression: "waiting", action: { type: "point", dir: "up-left" } }],
  ] as const)("waiting for %s", (kind, expected) => {
    const [, shown] = play([
      [0, { streaming: true }],
      [100, { streaming: true, awaiting: true, awaitingKind: kind }],
    ]);
    expect(shown).toMatchObject({ ...expected, spot: { near: "field" } });
  });

  it("mode off gives no scene, even for a failed check", () => {
    const scenes = play([
      [0, { mode: "off", streaming: true }],
      [1000, { mode: "off", streaming: true }],
      [2000, { mode: "off", streaming: false, execs: [cmd("c", "npm test", "failed")] }],
    ]);
    expect(scenes.every((s) => !s.visible)).toBe(true);
  });

  it.each([
    ["working", [false, false, true]],
    ["always", [true, true, true]],
  ] as const)("typing in mode %s", (mode, visible) => {
    const scenes = play([
      [0, { mode, streaming: true }],
      [1000, { mode, streaming: true }, { typingAt: 1000 }],
      [2499, { mode, streaming: true }, { typingAt: 1000 }],
      [2500, { mode, streaming: true }, { typingAt: 1000 }],
    ]);
    expect(scenes.slice(1).map((s) => s.visible)).toEqual(visible);
  });

  it("a model change swaps, attaching files says how many", () => {
    const scenes = play([
      [0, {}],
      [100, { modelId: "m2" }],
      [5000, {}, { attached: { count: 3, at: 5000 } }],
      [6899, {}, { attached: { count: 3, at: 5000 } }],
      [6900, {}, { attached: { count: 3, at: 5000 } }],
    ]);
    expect(scenes[1].action?.type).toBe("swap");
    expect(scenes[3].caption).toBe("Добавлено файлов: 3");
    expect(scenes[4].visible).toBe(false);
  });

  it("the introduction once, the empty-project hint once per project", () => {
    let memory: DirectorMemory = INITIAL_MEMORY;
    const at = (now: number, change: Partial<TikkuChat>) => {
      const result = direct({ ...base, empty: true, introShown: false, ...change }, {}, memory, now, Math.random);
      memory = result.memory;
      return [result.scene.caption, result.shown] as const;
    };
    expect(at(0, {})).toEqual(["Я Tikku — покажу, что происходит в чате.", ["intro"]]);
    expect(at(4000, { chatId: "c2" })).toEqual([undefined, []]);
    expect(at(5000, { chatId: "c3", projectPath: "/p", projectEmpty: true })).toEqual(["Добавьте файлы или опишите задачу", ["hint"]]);
    expect(at(11_000, { chatId: "c4", projectPath: "/p", projectEmpty: true })).toEqual([undefined, []]);
    expect(at(12_000, { chatId: "c5", projectPath: "/q", projectEmpty: true })).toEqual(["Добавьте файлы или опишите задачу", ["hint"]]);
  });

  it("the same input gives the very same scene object", () => {
    let memory: DirectorMemory = INITIAL_MEMORY;
    const scenes = [400, 800, 1200].map((now) => {
      const result = direct({ ...base, streaming: true, execs: [exec("t", "project_read_file", "inProgress")] }, {}, memory, now, Math.random);
      memory = result.memory;
      return result.scene;
    });
    expect(scenes[2]).toBe(scenes[1]);
  });

  it("places are remembered for 60 scene keys; the 61st forgets the first", () => {
    let memory: DirectorMemory = INITIAL_MEMORY;
    let draws = 0;
    const random = () => ++draws / 1000;
    const sceneAt = (period: number) => {
      const result = direct({ ...base, mode: "always" }, {}, memory, period * 45_000, random);
      memory = result.memory;
      return result.scene.spot?.seed;
    };
    const first = sceneAt(0);
    for (let p = 1; p < 60; p += 1) sceneAt(p);
    expect(memory.spots[0][0]).toBe("rest:0");
    sceneAt(60);
    expect(memory.spots.some(([key]) => key === "rest:0")).toBe(false);
    expect(sceneAt(0)).not.toBe(first);
  });
});

describe("checks", () => {
  it.each([
    ["npm test", true],
    ["npx vitest run", true],
    ["cargo clippy", true],
    ["cargo check --all", true],
    ["cargo build", false],
    ["ls -la", false],
    ["npm run typecheck", true],
    ["python -m pytest", true],
    ["contest", false],
  ])("%s looks like a check: %s", (line, expected) => {
    expect(isCheckCommand(line)).toBe(expected);
  });
});
