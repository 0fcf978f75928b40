// The project and file-system tools plugged into the handler registry.
// Every call takes the chat's working folder from `folderOf`; a call's
// answer is an error result when it failed without effect, and a failure
// that may have changed files is raised for the run to resolve.
import { toolHandlers, type HandlerContext, type HandlerRegistry, type HandlerResult } from "../executor/handlers";
import { unknownToolText } from "./common";
import { errorAnswer, handlerResult, isAnswer, openCall, type ProjectAnswer, type ProjectCall } from "./answer";
import { filesystemMakeDir, listFiles, makeProjectDir, searchFiles } from "./browse";
import type { ProjectDeps } from "./files";
import { readFile } from "./read";
import { runCommand } from "./run-command";
import { FILESYSTEM_SERVER, FILESYSTEM_TOOLS, PROJECT_SERVER, PROJECT_TOOLS } from "./tools";
import { editFile, writeFile } from "./write";

export { PROJECT_SERVERS, PROJECT_TOOLS, FILESYSTEM_TOOLS } from "./tools";
export { toolStateOf, forgetToolState, type ProjectToolState } from "./common";
export type { ProjectDeps, EngineFileBridges } from "./files";
export type { ProjectAnswer } from "./answer";

interface FileTool {
  command: string; // the native command the tool needs
  pathFrom: "aliases" | "path";
  needsPath: boolean;
  run: (call: ProjectCall) => Promise<ProjectAnswer>;
}

const FILE_TOOLS: Readonly<Record<string, FileTool>> = {
  project_list_files: { command: "project_list_dir", pathFrom: "aliases", needsPath: false, run: listFiles },
  project_read_file: { command: "project_read_file", pathFrom: "aliases", needsPath: true, run: readFile },
  project_search: { command: "project_search", pathFrom: "path", needsPath: false, run: searchFiles },
  project_write_file: { command: "project_write_file", pathFrom: "aliases", needsPath: true, run: writeFile },
  project_edit_file: { command: "project_edit_file", pathFrom: "aliases", needsPath: true, run: editFile },
  project_make_dir: { command: "project_make_dir", pathFrom: "aliases", needsPath: true, run: makeProjectDir },
};

// The answer of one call of a project or file-system tool by its name.
export async function answerProjectTool(deps: ProjectDeps, name: string, args: Record<string, unknown>, context: HandlerContext): Promise<ProjectAnswer> {
  if (name === "filesystem_make_dir") return filesystemMakeDir(deps, args, context);
  if (name === "project_run_command") return runCommand(deps, args, context);
  const tool = FILE_TOOLS[name];
  if (!tool) return errorAnswer(unknownToolText(name));
  const call = openCall(deps, args, context, tool);
  if (isAnswer(call)) return call;
  return tool.run(call);
}

export function projectHandler(deps: ProjectDeps) {
  return async (args: Record<string, unknown>, context: HandlerContext): Promise<HandlerResult> =>
    handlerResult(await answerProjectTool(deps, context.route.name, args, context));
}

// Plugs the tools in; the returned function takes them out again.
export function registerProjectTools(deps: ProjectDeps, registry: HandlerRegistry = toolHandlers): () => void {
  const handler = projectHandler(deps);
  const removers = [...PROJECT_TOOLS, ...FILESYSTEM_TOOLS].map((tool) => registry.register(tool.name, handler));
  return () => removers.forEach((remove) => remove());
}

export { PROJECT_SERVER, FILESYSTEM_SERVER };
