// Under a finished reply: its usage (duration, output tokens, model calls)
// and the cards of the materials its run created, opened or produced.
import { usageLine } from "../activity/groups";
import { MaterialCards } from "../activity/MaterialCards";
import { replyMaterials } from "../activity/materials";
import type { ExecItem as ActivityItem } from "../activity/types";
import { registerTranslations } from "../../frame/i18n/translate";
import type { AssistantMessage } from "../messages";
import type { RenderItem } from "./stream";

registerTranslations({
  Открыть: "Open",
  Файл: "File",
  "Не удалось открыть материал. Попробуйте ещё раз.": "Could not open the material. Try again.",
});

const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : undefined);

// The reply's usage: its duration, the output tokens its usage records
// report, and its model calls (one usage record each, or the run's model
// steps when the run's projection replaced the streamed records).
export function replyUsage(message: AssistantMessage, items: readonly RenderItem[]): { durationMs?: number; outputTokens?: number; modelCalls?: number } {
  const records = items.flatMap((item) => (item.kind === "usage" ? [item.usage] : []));
  const tokens = records.map((record) => count(record.outputTokens)).filter((n): n is number => n !== undefined);
  const steps = count((message.agentRun as { stepCount?: unknown } | undefined)?.stepCount);
  return {
    durationMs: count(message.duration) === undefined ? undefined : message.duration! * 1000,
    outputTokens: tokens.length > 0 ? tokens.reduce((a, b) => a + b, 0) : undefined,
    modelCalls: records.length > 0 ? records.length : steps !== undefined && steps > 0 ? steps : undefined,
  };
}

export function ReplyFooter({ message, items }: { message: AssistantMessage; items: readonly RenderItem[] }) {
  const usage = usageLine(replyUsage(message, items));
  const exec = items.flatMap((item) => (item.kind === "exec" ? [item.item as ActivityItem] : []));
  const projectPath = (message.agentRun as { projectPath?: unknown } | undefined)?.projectPath;
  const materials = replyMaterials(exec, typeof projectPath === "string" ? projectPath : undefined);
  return (
    <>
      <MaterialCards materials={materials} />
      {usage ? <p className="chat-message__usage">{usage}</p> : null}
    </>
  );
}
