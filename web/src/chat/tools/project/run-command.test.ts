// @vitest-environment node
import { describe, expect, test } from "vitest";
import { commandRequest, permitRequest } from "../approvals/request-form";
import { toolActivity } from "../executor/activity";
import { NO_PROJECT } from "./common";
import { context, FakeProject, FOLDER } from "../fake-project.test-support";
import { answerProjectTool } from "./index";
import { NO_OUTPUT, NO_PERMIT_TEXT, parseCommandText, RUN_UNAVAILABLE, SANDBOX_HINT } from "./run-command";

const SANDBOX = {
  backend: "linux-bubblewrap",
  descendant_cleanup: "pid-namespace",
  environment: "clean",
  loopbackPort: 0,
  network: "disabled",
  version: 1,
  write_scope: "project-and-private-scratch",
};

describe("request forms", () => {
  test.each<[Record<string, unknown>, number]>([
    [{ command: "ls", timeout_seconds: 2 }, 5],
    [{ command: "ls", timeout_seconds: 5000 }, 900],
    [{ command: "ls" }, 120],
    [{ command: "ls", timeout_seconds: 0 }, 120],
    [{ command: "ls", timeout_seconds: -3, timeout: 61.9 }, 61],
    [{ command: "ls", timeout_seconds: "30" }, 120],
  ])("a command's time-out from %j is %i", (args, seconds) => {
    expect(commandRequest(args, "/p")?.timeoutSecs).toBe(seconds);
  });

  test("the command comes trimmed from the first name holding one", () => {
    expect(commandRequest({ command: "  ", cmd: "  make test \n" }, "/p")).toEqual({ path: "/p", command: "make test", timeoutSecs: 120 });
    expect(commandRequest({ script: "ls" }, null)).toBeNull();
    expect(commandRequest({ timeout: 5 }, "/p")).toBeNull();
  });

  test.each<[Record<string, unknown>, number]>([
    [{ command: "npm run dev", timeout_seconds: 1 }, 5],
    [{ command: "npm run dev", timeout_seconds: 100_000 }, 28_800],
    [{ command: "npm run dev", timeout_seconds: 0 }, 120],
  ])("a job's time-out from %j is %i", (args, seconds) => {
    const formed = permitRequest("project_job_start", args, "/p");
    expect(formed).toMatchObject({ ok: true, request: { command: "project_authorize_job", args: { request: { timeoutSecs: seconds, command: "npm run dev" } } } });
  });
});

async function run(native: unknown | Error, args: Record<string, unknown> = { command: "make" }, permit: unknown = "permit-1") {
  const project = new FakeProject();
  project.overrides.set("project_run_command", () => {
    if (native instanceof Error) throw native.message;
    return native;
  });
  const answer = answerProjectTool(project.deps(), "project_run_command", args, context({ permit }));
  return { answer, project };
}

describe("running a permitted command", () => {
  test("the native run gets the formed request and the permit; success is a plain result", async () => {
    const { answer, project } = await run({ command: "make", exit_code: 0, output: "ok\n", sandbox: SANDBOX, seconds: 1.25, timed_out: false }, { cmd: " make ", timeout: 2 });
    const result = await answer;
    expect(project.calls).toEqual([{ command: "project_run_command", args: { path: FOLDER, command: "make", timeoutSecs: 5, permit: "permit-1" } }]);
    expect(result.text).toBe("$ make\n(код выхода 0, 1.3 с)\n\nok\n");
    expect(result.isError).toBe(false);
    expect(result.structured).toEqual({
      command: "make",
      exit_code: 0,
      timed_out: false,
      seconds: 1.25,
      output: "ok\n",
      sandbox: { version: 1, backend: "linux-bubblewrap", network: "disabled", write_scope: "project-and-private-scratch", environment: "clean", descendant_cleanup: "pid-namespace" },
    });
  });

  test("a silent exit 3 is an error result", async () => {
    const result = await (await run({ exit_code: 3, output: "", seconds: 0.04, timed_out: false })).answer;
    expect(result).toMatchObject({ isError: true, text: `$ make\n(код выхода 3, 0.0 с)\n\n${NO_OUTPUT}` });
  });

  test("a time-out and a write the sandbox refused", async () => {
    const timedOut = await (await run({ exit_code: null, output: "touch: /tmp/x: Read-only file system\n", seconds: 120.4, timed_out: true })).answer;
    expect(timedOut.text).toBe(`$ make\n(остановлена по таймауту через 120 с)\n\ntouch: /tmp/x: Read-only file system\n\n\n${SANDBOX_HINT}`);
    expect(timedOut.isError).toBe(true);
    expect(timedOut.structured).not.toHaveProperty("sandbox");
  });

  test("a command that did not start is a failure without effect; any other failure has an unknown effect", async () => {
    expect(await (await run(new Error("command_not_started: sandbox unavailable"))).answer).toEqual({ text: "sandbox unavailable", isError: true });
    await expect((await run(new Error("command_effect_unknown: output lost"))).answer).rejects.toThrow(/^output lost$/);
  });

  test.each<[string, unknown, string]>([
    ["no permit", null, NO_PERMIT_TEXT],
    ["a permit for another folder", { permit: "p", path: "/elsewhere" }, NO_PERMIT_TEXT],
  ])("%s is refused before anything runs", async (_name, permit, text) => {
    const { answer, project } = await run({}, { command: "make" }, permit);
    expect(await answer).toEqual({ text, isError: true });
    expect(project.calls).toEqual([]);
  });

  test("without a folder or the native command nothing runs", async () => {
    const project = new FakeProject();
    expect(await answerProjectTool(project.deps(null), "project_run_command", { command: "ls" }, context({ permit: "p" }))).toEqual({ text: NO_PROJECT, isError: true });
    project.bound.delete("project_run_command");
    expect(await answerProjectTool(project.deps(), "project_run_command", { command: "ls" }, context({ permit: "p" }))).toEqual({ text: RUN_UNAVAILABLE, isError: true });
  });
});

describe("the activity view reads a result back", () => {
  test.each<[string, unknown]>([
    ["$ npm test\n(код выхода 1, 2.5 с)\n\nFAIL a\n\nmore", { command: "npm test", exitCode: 1, seconds: 2.5, timedOut: false, output: "FAIL a\n\nmore" }],
    [`$ a\nb\n(остановлена по таймауту через 900 с)\n\n${NO_OUTPUT}`, { command: "a\nb", exitCode: null, seconds: 900, timedOut: true, output: "" }],
    [`$ x\n(код выхода —, 0.1 с)\n\nRead-only file system\n\n${SANDBOX_HINT}`, { command: "x", exitCode: null, seconds: 0.1, timedOut: false, output: "Read-only file system" }],
    ["Сохранено: a", null],
  ])("%j", (text, parsed) => {
    expect(parseCommandText(text)).toEqual(parsed);
  });

  test("a finished command item carries its exit code and output", () => {
    const item = { workId: "w", executorId: "e", runId: "r", operationId: "o", chatId: "c", toolName: "project_run_command", arguments: { command: "make" } };
    const shown = toolActivity(item, { status: "failed", error: { code: "tool_failed", message: "$ make\n(код выхода 2, 0.3 с)\n\nerror: x" } });
    expect(shown).toMatchObject({ kind: "command", command: "make", status: "failed", exitCode: 2, output: "error: x" });
  });
});
