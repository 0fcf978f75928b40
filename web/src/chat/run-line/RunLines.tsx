// The line under every reply that carries an engine run, placed at the end
// of the reply's article. A run paused at its limits continues from its
// line, with its own budget (else the chat's).
import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import type { ChatEngine } from "../engine";
import { checkBudget, presetBudget, type ExecutionBudget } from "../execution-budget";
import type { ChatMessage } from "../messages";
import { readChatPreferences } from "../sessions/preferences";
import { splitModelId } from "../../models/providers";
import type { RunRecord } from "./line";
import { useReplySlots } from "./reply-slots";
import { RunLine } from "./RunLine";

export interface RunLinesProps {
  engine: ChatEngine;
  account: string;
  chatId: string;
  // The Reziv usage check of a reply's run, for its details.
  historyCheck?: (messageId: string, run: RunRecord) => ReactNode;
}

// The budget the chat's tasks run with (its own, else the preset) and
// whether its model is GigaChat's (four times the HTTP attempts).
export function chatBudget(account: string, chatId: string): { budget: ExecutionBudget; gigachat: boolean } {
  const prefs = readChatPreferences(account, chatId);
  const gigachat = prefs.modelId !== null && splitModelId(prefs.modelId).provider === "gigachat";
  return { budget: prefs.executionBudget ?? presetBudget("normal-v2", gigachat), gigachat };
}

const runOf = (m: ChatMessage): RunRecord | null =>
  m.role === "assistant" && m.agentRun && typeof (m.agentRun as RunRecord).runId === "string" ? (m.agentRun as RunRecord) : null;

export function RunLines({ engine, account, chatId, historyCheck }: RunLinesProps) {
  const replies = engine.state.messages.flatMap((m) => {
    const run = runOf(m);
    return run ? [{ id: m.id, run }] : [];
  });
  const slots = useReplySlots(
    replies.map((r) => r.id),
    "run-lines__slot",
  );
  const chat = chatBudget(account, chatId);
  return (
    <>
      {replies.map(({ id, run }) => {
        const budget = checkBudget(run.executionBudget, chat.gigachat) ?? chat.budget;
        // The continuation streams into the reply; a refusal is decided
        // before the turn starts.
        const resume = async (next: ExecutionBudget) => {
          void engine.resume(id, next);
          if (!engine.state.isStreaming) throw new Error(engine.state.error ?? "");
        };
        return createPortal(
          <RunLine
            run={run}
            streaming={id === engine.state.streamingId}
            budget={budget}
            gigachat={chat.gigachat}
            action={(command, fields) => engine.resultAction(id, command, fields)}
            onResume={resume}
            historyCheck={historyCheck?.(id, run)}
          />,
          slots.get(id)!,
          id,
        );
      })}
    </>
  );
}
