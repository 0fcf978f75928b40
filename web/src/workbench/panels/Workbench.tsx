// One chat's side and bottom panels. Every open chat keeps its own mounted
// (hidden and inert while another chat shows), so terminals, pages and
// unsaved editors survive switching chats.
import { useEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { BOTTOM_MENU_KINDS, WORKBENCH_KINDS, type WorkbenchKind } from "../kinds";
import { tabTitle } from "../layout/material";
import { newTabId } from "../layout/material";
import { toggleSide } from "../layout/open";
import { placeSide } from "../layout/side-place";
import type { ChatProjectRef, TabContext, WorkbenchTab } from "../types";
import { COMPOSER_ATTACH } from "../../chat/composer/Composer";
import { chatsStore } from "../../chat/sessions/shared";
import { useTopBarSlot } from "../../frame/work-shell/top-bar-slot";
import { usePopover } from "../../frame/popover";
import { formatShortcut } from "./shortcut-label";
import { CloseDialog } from "./CloseDialog";
import type { WorkbenchController } from "./controller";
import { Pane } from "./Pane";
import { TabStrip, type ShownTitle } from "./TabStrip";
import { PANEL_TEXTS } from "./texts";
import { useResize } from "./resize";

export interface WorkbenchProps {
  controller: WorkbenchController;
  // This chat is the one on screen.
  shown: boolean;
  chatTitle: string;
  projects: readonly ChatProjectRef[];
  workingFolder: string | null;
  // The layout is narrow (the tabs' context; the bottom panel gives way).
  narrow: boolean;
  // The chat area's width as last measured, for the side panel's place.
  areaWidth: number;
  isMac: boolean;
  // The chat area, for the resize clamps.
  area: () => { width: number; height: number };
}

export function useControllerState(controller: WorkbenchController) {
  const [, setTick] = useState(0);
  useEffect(() => controller.subscribe(() => setTick((n) => n + 1)), [controller]);
  return controller.layout();
}

export function Workbench(props: WorkbenchProps) {
  const { controller, shown, narrow } = props;
  const layout = useControllerState(controller);
  const slot = useTopBarSlot();
  const resize = useResize(controller, props.area);
  const sideVisible = shown && layout.sideOpen;
  const bottomVisible = shown && layout.bottomOpen && !(layout.sideOpen && (layout.expanded || narrow));

  // The close question goes when its panel stops being visible.
  const confirmTab = controller.confirm?.tab.id ?? null;
  useEffect(() => {
    if (!confirmTab) return;
    const inSide = layout.sideTabs.some((tab) => tab.id === confirmTab);
    if (!(inSide ? sideVisible : bottomVisible)) controller.dismissConfirm();
  }, [confirmTab, sideVisible, bottomVisible, layout.sideTabs, controller]);

  const contextFor = useTabContexts(props, sideVisible, bottomVisible);
  const titleOf = (tab: WorkbenchTab): ShownTitle => {
    const text = tabTitle(tab, controller.liveTitles.get(tab.id), props.workingFolder);
    return { text, own: text !== WORKBENCH_KINDS[tab.kind].label };
  };
  const dirty = (tab: WorkbenchTab) => controller.dirty.get(tab.id) === true;
  const close = (tab: WorkbenchTab) => void controller.close(tab.id);
  // What the two panels share: their strip's tabs and handlers, and their
  // stack of panes, of which only the active one shows.
  const placed = (place: "side" | "bottom") => ({
    tabs: place === "side" ? layout.sideTabs : layout.bottomTabs,
    active: place === "side" ? layout.sideActive : layout.bottomActive,
  });
  const strip = (place: "side" | "bottom") => ({
    label: PANEL_TEXTS.strip,
    ...placed(place),
    titleOf,
    dirty,
    onSelect: (tab: WorkbenchTab) => controller.select(place, tab.id),
    onClose: close,
  });
  const panes = (place: "side" | "bottom") => {
    const { tabs, active } = placed(place);
    return tabs.map((tab) => <Pane key={tab.id} tab={tab} context={contextFor(tab, place)} shown={tab.id === active} />);
  };

  const sideStrip = (
    <TabStrip {...strip("side")} notice={controller.notice}>
      <button
        type="button"
        className="workbench-strip__add"
        title={`${PANEL_TEXTS.newTab} ${formatShortcut(WORKBENCH_KINDS.newtab.shortcut!, props.isMac)}`}
        aria-label={PANEL_TEXTS.newTabName}
        onClick={() => controller.openKind("newtab")}
      >
        +
      </button>
    </TabStrip>
  );

  const bottomSingles = new Set(layout.bottomTabs.filter((tab) => WORKBENCH_KINDS[tab.kind].single).map((tab) => tab.kind));
  const addBottom = (kind: WorkbenchKind) => {
    const params = props.workingFolder && kind !== "newtab" ? { projectPath: props.workingFolder } : {};
    const tab: WorkbenchTab = { id: newTabId(kind), kind, params };
    controller.update((current) => ({ bottomTabs: [...current.bottomTabs, tab], bottomActive: tab.id, bottomOpen: true }));
  };

  const place = placeSide(props.areaWidth, layout.sideWidth, layout.expanded);
  return (
    <div className="workbench" data-chat-id={controller.chatId} data-shown={shown ? "true" : undefined} hidden={!shown} inert={!shown}>
      <section
        className={`workbench-side workbench-side--${place.mode}`}
        aria-label={PANEL_TEXTS.side}
        hidden={!layout.sideOpen}
        data-place={place.mode}
        style={place.mode === "full" ? undefined : { width: place.width }}
      >
        {place.mode === "drawer" ? (
          <div className="workbench-side__drawer-bar">
            <button
              type="button"
              className="workbench-side__hide"
              title={PANEL_TEXTS.hideSide}
              aria-label={PANEL_TEXTS.hideSide}
              onClick={() => controller.update(toggleSide(layout))}
            >
              ×
            </button>
          </div>
        ) : null}
        {place.mode !== "beside" ? null : (
          <div
            className="workbench-side__handle"
            role="separator"
            aria-orientation="vertical"
            aria-label={PANEL_TEXTS.width}
            title={PANEL_TEXTS.widthTitle}
            aria-valuenow={layout.sideWidth}
            onPointerDown={(event) => resize.width(event, place.width)}
          />
        )}
        {sideVisible && slot ? createPortal(sideStrip, slot) : layout.sideOpen ? sideStrip : null}
        <div className="workbench-side__panes">{panes("side")}</div>
      </section>
      <section
        className="workbench-bottom"
        aria-label={PANEL_TEXTS.bottom}
        hidden={!layout.bottomOpen || (layout.sideOpen && (layout.expanded || narrow))}
        style={{ height: layout.bottomHeight }}
      >
        <div
          className="workbench-bottom__handle"
          role="separator"
          aria-orientation="horizontal"
          aria-label={PANEL_TEXTS.heightTitle}
          title={PANEL_TEXTS.heightTitle}
          aria-valuenow={layout.bottomHeight}
          onPointerDown={resize.height}
        />
        <TabStrip {...strip("bottom")}>
          <BottomMenu kinds={BOTTOM_MENU_KINDS.filter((kind) => !bottomSingles.has(kind))} onChoose={addBottom} />
          <button type="button" className="workbench-strip__hide" onClick={() => controller.update({ bottomOpen: false })}>
            {PANEL_TEXTS.hideBottom}
          </button>
        </TabStrip>
        <div className="workbench-bottom__panes">{panes("bottom")}</div>
      </section>
      {controller.confirm && shown ? <CloseDialog confirm={controller.confirm} /> : null}
    </div>
  );
}

function BottomMenu({ kinds, onChoose }: { kinds: readonly WorkbenchKind[]; onChoose(kind: WorkbenchKind): void }) {
  const popover = usePopover();
  return (
    <div className="workbench-menu">
      <button type="button" {...popover.button} title={PANEL_TEXTS.openTab} aria-label={PANEL_TEXTS.openTab}>
        +
      </button>
      {popover.open ? (
        <ul {...popover.panel} role="menu" className="workbench-menu__list" aria-label={PANEL_TEXTS.openTab}>
          {kinds.map((kind) => (
            <li key={kind} role="none">
              <button type="button" role="menuitem" onClick={popover.after(() => onChoose(kind))}>
                {WORKBENCH_KINDS[kind].label}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

// The context each tab receives; one object per tab while its inputs stay.
function useTabContexts(props: WorkbenchProps, sideVisible: boolean, bottomVisible: boolean) {
  const { controller, chatTitle, projects, workingFolder, narrow } = props;
  const cache = useRef(new Map<string, TabContext>());
  const base = useMemo(() => {
    cache.current = new Map();
    return {
      openMaterial: controller.openMaterial.bind(controller),
      updateMaterialParams: controller.updateParams.bind(controller),
      reportDirty: controller.reportDirty.bind(controller),
      registerBeforeClose: controller.registerBeforeClose.bind(controller),
      setTitle: controller.setTitle.bind(controller),
      onBrowserAttach: (attachments: TabContext["onBrowserAttach"] extends (a: infer A) => void ? A : never) =>
        window.dispatchEvent(new CustomEvent(COMPOSER_ATTACH, { detail: { chatId: controller.chatId, attachments } })),
      onBrowserLocation: controller.browserLocation.bind(controller),
      onOpenSource: controller.openSource.bind(controller),
      onOpenTerminal: (projectPath: string, initialInput?: string) =>
        void controller.openMaterial(null, "terminal", initialInput === undefined ? { projectPath } : { projectPath, initialInput }),
      onWorktree: (path: string) => chatsStore().updateChat(controller.chatId, { worktreePath: path }),
      account: controller.account,
      chatId: controller.chatId,
      chatTitle,
      projects,
      projectPath: workingFolder,
      narrow,
    };
  }, [controller, chatTitle, projects, workingFolder, narrow]);
  return (tab: WorkbenchTab, place: "side" | "bottom"): TabContext => {
    const visible = place === "side" ? sideVisible : bottomVisible;
    const key = `${tab.id}:${visible}`;
    let context = cache.current.get(key);
    if (!context) cache.current.set(key, (context = { ...base, visible }));
    return context;
  };
}
