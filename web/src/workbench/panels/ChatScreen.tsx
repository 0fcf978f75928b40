// The chat screen around the conversation: the header's workbench
// controls, and the workbench of every chat open in this session (only the
// shown chat's is visible). Keyboard shortcuts, the desktop tab commands and
// the window events act on the shown chat's workbench.
import "./workbench.css";
import "./texts";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useChats } from "../../chat/sessions/shared";
import type { ChatSession, Project } from "../../chat/sessions/records";
import { desktopBridge } from "../../frame/bridge/install";
import { toast } from "../../frame/toast";
import { WORKBENCH_OPEN, type WorkbenchOpenDetail } from "../events";
import type { ChatProjectRef } from "../types";
import { WorkbenchController } from "./controller";
import { useWorkingFolder } from "./folder";
import { HeaderControls } from "./HeaderControls";
import { isMacPlatform, workbenchKey } from "./keys";
import { onSidePaneRequest, takeSidePane } from "./requests";
import { PANEL_TEXTS } from "./texts";
import { Workbench } from "./Workbench";
import { useDrawerInset } from "./drawer-inset";
import { placeSide } from "../layout/side-place";
import { errorSentence } from "../../frame/errors/shown";

export const NARROW_BELOW = 720;

export interface ChatScreenProps {
  account: string;
  chatId: string | null;
  // The chat view is the work shell's visible view.
  visible: boolean;
  children?: ReactNode;
}

interface Env {
  folder: string | null;
  projectId: string | null;
}

export default function ChatScreen({ account, chatId, visible, children }: ChatScreenProps) {
  const chats = useChats();
  const screen = useRef<HTMLDivElement>(null);
  const conversation = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const narrow = size.width > 0 && size.width < NARROW_BELOW;
  const isMac = useMemo(() => isMacPlatform(), []);

  // Chats shown in this session keep their workbench while they exist.
  const [opened, setOpened] = useState<string[]>([]);
  useEffect(() => {
    if (chatId && !opened.includes(chatId)) setOpened((list) => [...list, chatId]);
  }, [chatId, opened]);
  const existing = opened.filter((id) => id === chatId || chats.sessions.some((s) => s.id === id));
  useEffect(() => {
    if (existing.length !== opened.length) setOpened(existing);
  }, [existing.length, opened.length]); // eslint-disable-line react-hooks/exhaustive-deps

  const envs = useRef(new Map<string, Env>());
  const controllers = useRef(new Map<string, WorkbenchController>());
  const controllerOf = useCallback(
    (id: string) => {
      let made = controllers.current.get(id);
      if (!made) {
        made = new WorkbenchController(account, id, () => {
          const env = envs.current.get(id);
          return { workingFolder: env?.folder ?? null, projectId: env?.projectId ?? null };
        });
        controllers.current.set(id, made);
      }
      return made;
    },
    [account],
  );
  useEffect(() => {
    for (const [id, controller] of controllers.current) {
      if (!existing.includes(id)) {
        controller.dispose();
        controllers.current.delete(id);
      }
    }
  });
  useEffect(
    () => () => {
      for (const controller of controllers.current.values()) controller.dispose();
      controllers.current.clear();
    },
    [account],
  );

  useLayoutEffect(() => {
    const element = screen.current;
    if (!element) return;
    const measure = () => setSize({ width: element.clientWidth, height: element.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const shownController = visible && chatId ? controllerOf(chatId) : null;

  // Keyboard, tab commands and open events reach the shown chat's workbench.
  useEffect(() => {
    const controller = shownController;
    if (!controller) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const key = workbenchKey(event, isMac);
      if (!key) return;
      const layout = controller.layout();
      switch (key.action) {
        case "launcher":
          controller.openKind("newtab");
          break;
        case "close":
          if (!layout.sideOpen || !layout.sideActive) return;
          void controller.close(layout.sideActive);
          break;
        case "select":
          controller.selectIndex(key.index);
          break;
        case "cycle":
          if (!layout.sideOpen || layout.sideTabs.length === 0) return;
          controller.cycle(key.step);
          break;
        case "open":
          controller.openKind(key.kind, true);
          break;
        case "toggle-bottom":
          controller.toggleBottom();
          break;
      }
      event.preventDefault();
    };
    const onOpen = (event: Event) => openFromEvent(controller, (event as CustomEvent<WorkbenchOpenDetail>).detail);
    window.addEventListener("keydown", onKey);
    window.addEventListener(WORKBENCH_OPEN, onOpen);
    const bridge = desktopBridge();
    let stopTabCommands: unknown = null;
    try {
      stopTabCommands = bridge?.onTabCommand?.((command: unknown) => {
        if (command === "new") controller.openKind("newtab");
        else if (command === "close") {
          const layout = controller.layout();
          if (layout.sideOpen && layout.sideActive) void controller.close(layout.sideActive);
        }
      });
    } catch {
      stopTabCommands = null;
    }
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener(WORKBENCH_OPEN, onOpen);
      void Promise.resolve(stopTabCommands).then((stop) => typeof stop === "function" && stop());
    };
  }, [shownController, isMac]);

  // Requests to open a tab in a chat: taken by that chat's workbench, or by
  // the shown one when the request names no chat.
  useEffect(() => {
    const take = () => {
      for (const id of existing) {
        const request = takeSidePane(id, visible && id === chatId);
        if (!request) continue;
        const controller = controllerOf(id);
        if (typeof request === "string") controller.openKind(request, request !== "newtab");
        else controller.openMaterial(null, request.kind, request.params);
      }
    };
    take();
    return onSidePaneRequest(take);
  }, [existing.join("\n"), visible, chatId, controllerOf]); // eslint-disable-line react-hooks/exhaustive-deps

  const area = useCallback(() => ({ width: screen.current?.clientWidth ?? 0, height: screen.current?.clientHeight ?? 0 }), []);
  // The shown side panel's place, followed as its layout changes (opened,
  // closed, expanded, resized), not only when this screen draws again.
  const followLayout = useCallback((listener: () => void) => shownController?.subscribe(listener) ?? (() => {}), [shownController]);
  const sidePlace = useSyncExternalStore(followLayout, () => {
    const layout = shownController?.layout();
    return layout?.sideOpen ? placeSide(size.width, layout.sideWidth, layout.expanded).mode : "closed";
  });
  const sideFull = sidePlace === "full";
  useDrawerInset(screen, conversation, sidePlace === "drawer");

  return (
    <div
      className="chat-screen"
      ref={screen}
      hidden={!visible}
      data-narrow={narrow ? "true" : undefined}
      data-side-full={sideFull ? "true" : undefined}
    >
      {shownController ? <HeaderControls controller={shownController} workingFolder={envs.current.get(chatId!)?.folder ?? null} /> : null}
      <div className="chat-screen__conversation" ref={conversation}>
        {children}
      </div>
      {existing.map((id) => (
        <ChatWorkbench
          key={id}
          account={account}
          chatId={id}
          controller={controllerOf(id)}
          shown={visible && id === chatId}
          session={chats.sessions.find((s) => s.id === id)}
          projects={chats.projects}
          narrow={narrow}
          areaWidth={size.width}
          isMac={isMac}
          area={area}
          envs={envs.current}
        />
      ))}
    </div>
  );
}

interface ChatWorkbenchProps {
  account: string;
  chatId: string;
  controller: WorkbenchController;
  shown: boolean;
  session: ChatSession | undefined;
  projects: readonly Project[];
  narrow: boolean;
  areaWidth: number;
  isMac: boolean;
  area: () => { width: number; height: number };
  envs: Map<string, Env>;
}

function ChatWorkbench(props: ChatWorkbenchProps) {
  const { session, projects } = props;
  const folder = useWorkingFolder(props.chatId, session, projects);
  const projectId = session?.projectId ?? null;
  props.envs.set(props.chatId, { folder, projectId });
  const chatProjects = useMemo<ChatProjectRef[]>(() => {
    const project = projectId ? projects.find((p) => p.id === projectId) : undefined;
    return project ? [{ id: project.id, name: project.name, path: project.path ?? undefined }] : [];
  }, [projectId, projects]);
  return (
    <Workbench
      controller={props.controller}
      shown={props.shown}
      chatTitle={session?.title ?? ""}
      projects={chatProjects}
      workingFolder={folder}
      narrow={props.narrow}
      areaWidth={props.areaWidth}
      isMac={props.isMac}
      area={props.area}
    />
  );
}

// "zendrik:workbench-open": a page, a file or an attached source.
function openFromEvent(controller: WorkbenchController, detail: WorkbenchOpenDetail | undefined): void {
  try {
    if (!detail || typeof detail !== "object") return;
    if (detail.kind === "browser" && typeof detail.url === "string" && detail.url !== "") {
      const local = /^zendrik:\/\/(note|draw)\/([^/?#]+)$/.exec(detail.url);
      if (local) {
        const id = decodeURIComponent(local[2]);
        controller.openMaterial(null, local[1] === "note" ? "note" : "board", local[1] === "note" ? { noteId: id } : { boardId: id });
      } else controller.openMaterial(null, "browser", { url: detail.url });
    } else if (detail.kind === "file" && typeof detail.path === "string" && detail.path !== "") {
      controller.openFile(detail.path, typeof detail.projectPath === "string" ? detail.projectPath : undefined);
    } else if (detail.kind === "source" && detail.sourceKind === "attachment" && typeof detail.sourceRef === "string") {
      controller.openMaterial(null, "source", { sourceRef: detail.sourceRef, sourceKind: "attachment", sourceResult: false, title: detail.title });
    } else if (detail.kind === "environment" && detail.action === "worktree" && typeof detail.projectPath === "string" && detail.projectPath !== "") {
      controller.openMaterial(null, "environment", { projectPath: detail.projectPath, action: "worktree", title: detail.title });
    }
  } catch (error) {
    toast({ title: PANEL_TEXTS.openFailed, description: errorSentence(error), variant: "destructive" });
  }
}
