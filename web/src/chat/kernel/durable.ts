// Durable writes: while a run keeps a file checkpoint, the project tools'
// reads and writes of its work items go through the agent engine (ReadFile,
// WriteFile), which performs the claimed call itself, records the file's
// version and saves what undo needs. The change preview of a write is
// computed here from the old text the engine returns.
import type { KernelRequests } from "./requests";
import type { EngineFileBridges, ReadRequest, WriteRequest } from "../tools/project/files";
import { changePreview } from "../tools/project/preview";

type Answer = Record<string, unknown>;

const asObject = (value: unknown): Answer => (value && typeof value === "object" && !Array.isArray(value) ? (value as Answer) : {});

// An engine refusal becomes an error carrying its code, as the project
// tools expect from a bridge.
function refusalOf(answer: Answer): { code: string; message: string } | null {
  const error = asObject(answer.error);
  const code = typeof error.code === "string" ? error.code : typeof answer.code === "string" && answer.sha256 === undefined ? answer.code : null;
  if (code === null) return null;
  return { code, message: typeof error.message === "string" ? error.message : code };
}

async function engineCall(requests: Pick<KernelRequests, "engineTool">, command: "ReadFile" | "WriteFile", workId: string): Promise<Answer> {
  const answer = asObject(await requests.engineTool(command, workId));
  const refusal = refusalOf(answer);
  if (refusal) throw Object.assign(new Error(refusal.message), refusal);
  return answer;
}

export function durableFileBridges(requests: Pick<KernelRequests, "engineTool">, workId: string): Required<EngineFileBridges> {
  return {
    read: (_request: ReadRequest) => engineCall(requests, "ReadFile", workId),
    async write(request: WriteRequest) {
      const answer = await engineCall(requests, "WriteFile", workId);
      if (answer.change !== undefined || typeof answer.before !== "string") return answer;
      const before = answer.before;
      const after = request.mode === "append" ? before + request.contents : request.contents;
      // The engine tells whether it created the file; the page's own guess
      // (a digest of "absent") is only a fallback.
      const isNew = typeof answer.isNew === "boolean" ? answer.isNew : request.expectedSha256 === "absent";
      const change = changePreview(request.path, before, after, isNew);
      return change ? { ...answer, change } : answer;
    },
  };
}

// Whether a run's snapshot makes its writes durable.
export const isDurable = (snapshot: unknown) => {
  const checkpoint = asObject(snapshot).fileCheckpoint;
  return checkpoint !== undefined && checkpoint !== null;
};
