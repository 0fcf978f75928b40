// Reziv history reconciliation: the panel a run's details mount, and a
// mount for pages and page tests.
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { RezivHistoryPanel, type RezivHistoryPanelProps } from "./RezivHistoryPanel";

export { RezivHistoryPanel, type RezivHistoryPanelProps } from "./RezivHistoryPanel";
export type { HistoryRequests, RezivBridge } from "./actions";
export { historyRunFields, rezivUpstream } from "./eligibility";
export { tokenKey } from "./token";

export function mountRezivHistory(container: Element, props: RezivHistoryPanelProps): { update(props: RezivHistoryPanelProps): void; unmount(): void } {
  const root = createRoot(container);
  root.render(createElement(RezivHistoryPanel, props));
  return { update: (next) => root.render(createElement(RezivHistoryPanel, next)), unmount: () => root.unmount() };
}
