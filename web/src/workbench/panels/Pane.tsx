// One tab's content: its kind's pane, loaded on first show, inside its own
// failure boundary. A failure names the kind and the error and offers a
// retry; the pane also recovers by itself when the tab's path changes.
import { Component, lazy, memo, Suspense, type ComponentType, type LazyExoticComponent, type ReactNode } from "react";
import { WORKBENCH_KINDS, type WorkbenchKind } from "../kinds";
import { PANE_LOADERS } from "../panes";
import type { TabContext, TabPaneProps, WorkbenchTab } from "../types";
import { PANEL_TEXTS } from "./texts";
import { errorSentence } from "../../frame/errors/shown";

const panes = new Map<WorkbenchKind, LazyExoticComponent<ComponentType<TabPaneProps>>>();

// A chunk that failed to load is asked again on the next try.
function paneOf(kind: WorkbenchKind) {
  let pane = panes.get(kind);
  if (!pane) {
    pane = lazy(() =>
      PANE_LOADERS[kind]().catch((error: unknown) => {
        panes.delete(kind);
        throw error;
      }),
    );
    panes.set(kind, pane);
  }
  return pane;
}

interface BoundaryProps {
  label: string;
  // A new value clears a failure.
  resetKey: unknown;
  // Called at each render, so a retry picks the content afresh.
  children: () => ReactNode;
}

interface BoundaryState {
  failed: boolean;
  message: string;
  resetKey: unknown;
}

// The failure as a sentence; a crash's own message goes on a line below it.
function messageOf(error: unknown): string {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return text ? errorSentence(error) : PANEL_TEXTS.unknownError;
}

export class PaneBoundary extends Component<BoundaryProps, BoundaryState> {
  state: BoundaryState = { failed: false, message: "", resetKey: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<BoundaryState> {
    return { failed: true, message: messageOf(error) };
  }

  static getDerivedStateFromProps(props: BoundaryProps, state: BoundaryState): Partial<BoundaryState> | null {
    if (props.resetKey === state.resetKey) return null;
    return { resetKey: props.resetKey, failed: false, message: "" };
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children();
    return (
      <div className="workbench-pane-failure" role="alert">
        <p>
          <span>{this.props.label}</span>
          <span>{PANEL_TEXTS.failedSuffix}</span>
          <span className="workbench-pane-failure__message">{this.state.message}</span>
        </p>
        <button type="button" onClick={() => this.setState({ failed: false, message: "" })}>
          {PANEL_TEXTS.retry}
        </button>
      </div>
    );
  }
}

interface PaneProps {
  tab: WorkbenchTab;
  context: TabContext;
  shown: boolean;
}

// The layout gives every tab a new object on each change; a tab is the same
// while its id, kind, params and title are.
function sameTab(a: WorkbenchTab, b: WorkbenchTab): boolean {
  return a.id === b.id && a.kind === b.kind && a.params === b.params && a.title === b.title;
}

// A pane draws again only when its own tab, its context or its showing
// changes: opening a tab, retitling one or marking one unsaved leaves the
// other panes (a files tree, a terminal) as they are.
export const Pane = memo(
  function Pane({ tab, context, shown }: PaneProps) {
    const label = WORKBENCH_KINDS[tab.kind]?.label ?? PANEL_TEXTS.panel;
    return (
      <div className="workbench-pane" data-tab-id={tab.id} data-kind={tab.kind} hidden={!shown} role="tabpanel">
        <PaneBoundary label={label} resetKey={tab.params?.path}>
          {() => {
            const Content = paneOf(tab.kind);
            return (
              <Suspense fallback={null}>
                <Content tab={tab} context={context} />
              </Suspense>
            );
          }}
        </PaneBoundary>
      </div>
    );
  },
  (before, after) => before.shown === after.shown && before.context === after.context && sameTab(before.tab, after.tab),
);
