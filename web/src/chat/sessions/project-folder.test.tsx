// A project's working folder: shown under the project, and the chooser is
// started in it.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { beforeEach, describe, expect, test, vi } from "vitest";

const invoke = vi.fn();
vi.mock("../../frame/invoke", () => ({ invokeCommand: (...args: unknown[]) => invoke(...args) }));

const { chooseWorkingFolder, ProjectFolderLine } = await import("./project-folder");

beforeEach(() => invoke.mockReset());

describe("the project's folder chooser", () => {
  test.each([
    ["a project with a folder starts there", "/home/ada/site", { path: "/home/ada/site" }, "/home/ada/other", "/home/ada/other"],
    ["a project without a folder starts at the default", null, {}, "/home/ada/site", "/home/ada/site"],
    ["a cancelled chooser changes nothing", "/home/ada/site", { path: "/home/ada/site" }, "", null],
    ["an answer that is no text changes nothing", null, {}, null, null],
  ] as const)("%s", async (_what, current, sent, answer, chosen) => {
    invoke.mockResolvedValueOnce(answer);
    expect(await chooseWorkingFolder(current)).toBe(chosen);
    expect(invoke).toHaveBeenCalledWith("project_choose_folder", sent);
  });

  test("a failed chooser changes nothing", async () => {
    invoke.mockRejectedValueOnce("Command project_choose_folder not found");
    expect(await chooseWorkingFolder("/home/ada/site")).toBeNull();
  });
});

describe("the project's folder line", () => {
  test.each([
    ["/home/ada/Проекты/site", "/home/ada/Проекты/site"],
    [null, null],
    ["", null],
  ] as const)("folder %j shows %j", async (path, shown) => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(<ProjectFolderLine path={path} />));
    const line = host.querySelector<HTMLElement>("[data-project-path]");
    expect(line?.textContent ?? null).toBe(shown);
    if (line) {
      expect(line.title).toBe(shown);
      // A path is the user's own text, never translated.
      expect(line.hasAttribute("data-no-translate")).toBe(true);
    }
    act(() => root.unmount());
  });
});
