// The Reziv usage check in a run's details: only runs on Reziv's official
// base get it, and its panel loads with its own chunk the first time one
// is shown.
import { lazy, Suspense } from "react";
import { desktopBridge } from "../../frame/bridge/install";
import type { ChatEngine } from "../engine";
import { historyRunFields, rezivUpstream } from "../reziv/eligibility";
import type { RunRecord } from "../run-line/line";

const RezivHistoryPanel = lazy(() => import("../reziv/RezivHistoryPanel").then((m) => ({ default: m.RezivHistoryPanel })));

export function rezivHistoryCheck(engine: ChatEngine, chatId: string) {
  return (_messageId: string, run: RunRecord) => {
    const fields = historyRunFields(run as unknown as Record<string, unknown>);
    const requests = engine.runRequests();
    const bridge = desktopBridge();
    if (!fields || !requests || !bridge || !rezivUpstream(fields.binding)) return null;
    return (
      <Suspense fallback={null}>
        <RezivHistoryPanel {...fields} chatId={chatId} requests={requests} bridge={bridge} onSnapshot={() => void engine.reloadRun(fields.runId).catch(() => undefined)} />
      </Suspense>
    );
  };
}
