// The workspace: sidebar with the service switcher, top bar, the current
// view (placeholders until each screen lands) and the web service pages.
import {
  createContext,
  lazy,
  Suspense,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
} from "react";
import { desktopBridge } from "../bridge/install";
import { ComingLater } from "../ComingLater";
import { currentLanguage, subscribeLanguage, switchLanguage } from "../i18n/language";
import { currentPlatform } from "../platform";
import { checkNotificationPermission, listenForResponseNotices } from "../../notifications/notices";
import { startTrayFeed, stopTrayFeed } from "../tray-feed";
import { startRuntimeAutomation } from "../../models/runtime/startup";
import { useFullscreen } from "./fullscreen";
import { NavigationHistory, type NavEntry } from "./navigation";
import { SERVICE_NAVIGATE, ServicePage } from "./ServicePage";
import { SERVICES, isWebService, viewTitle } from "./services";
import { handleShortcut, SETTINGS_LIST_TOGGLE } from "./shortcuts";
import { COLLAPSE_AT, readSidebarWidth, storeSidebarWidth } from "./sidebar-width";
import { workShellStore } from "./store";
import { ChatActions } from "../../chat/sessions/ChatActions";
import { ChatPanel } from "../../chat/sessions/ChatPanel";
import { chatsStore, useChats } from "../../chat/sessions/shared";
import { SIDEBAR_DEFAULT } from "./sidebar-width";
import { setTopBarSlot } from "./top-bar-slot";
import { requestSidePane } from "../../workbench/panels/requests";
import { NoticesArea } from "../../tikku/NoticesArea";

export interface Navigation {
  canBack: boolean;
  canForward: boolean;
  back(): void;
  forward(): void;
}

const NavigationContext = createContext<Navigation>({ canBack: false, canForward: false, back() {}, forward() {} });
export const useNavigation = () => useContext(NavigationContext);

export function useWorkShell() {
  const store = workShellStore();
  return useSyncExternalStore(store.subscribe, store.get);
}

// The language switch follows the language on its own, so that a switch
// re-renders this button and not the whole workspace.
function LanguageSwitch() {
  const language = useSyncExternalStore(subscribeLanguage, currentLanguage);
  return (
    <button
      type="button"
      className="language-switch"
      data-no-translate=""
      data-language={language}
      onClick={() => switchLanguage(language === "ru" ? "en" : "ru")}
    >
      {language === "ru" ? "English" : "Русский"}
    </button>
  );
}

const SettingsView = lazy(() => import("../../settings/view/SettingsView"));
// The "Модели" page: the model library's catalogue and shelf.
const ModelsView = lazy(() => import("../../models/library/view/ModelsView"));
// The approval dialogs: one host for the whole workspace, in its own chunk.
const ApprovalDialogs = lazy(() => import("../../chat/tools/approvals/dialogs"));
// The open chat: thread, activity and composer over its chat engine.
const ChatView = lazy(() => import("../../chat/chat-view/ChatView"));
// The chat screen's workbench panels, kept for every chat opened meanwhile.
const ChatScreen = lazy(() => import("../../workbench/panels/ChatScreen"));
// What's new: the release dialog after an update, and the notification
// centre with its video player, in one chunk.
const WhatsNewHost = lazy(() => import("../whats-new").then((chunk) => ({ default: chunk.WhatsNewHost })));
const NotificationCentre = lazy(() => import("../whats-new").then((chunk) => ({ default: chunk.NotificationCentre })));
// The centre's button comes last in the footer, which sits at the sidebar's
// foot: arriving with its chunk it would push the buttons above it up, from
// under a click already aimed at one. An unseen button of the same size holds
// its place until then.
const NOTIFICATION_BUTTON_PLACE = (
  <button type="button" className="sidebar__place" aria-hidden="true" tabIndex={-1} disabled>
    🔔
  </button>
);

function ViewPlaceholder({ title }: { title: string }) {
  return (
    <div className="view-placeholder">
      <h2>{title}</h2>
      <ComingLater />
    </div>
  );
}

function WindowButtons() {
  const bridge = desktopBridge();
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    if (!bridge) return;
    const read = () =>
      void Promise.resolve(bridge.isMaximized())
        .then((value) => setMaximized(value === true))
        .catch(() => {});
    read();
    window.addEventListener("resize", read);
    return () => window.removeEventListener("resize", read);
  }, [bridge]);
  if (!bridge) return null;
  const call = (fn: () => unknown) => () => void Promise.resolve(fn()).catch(() => {});
  return (
    <div className="window-buttons">
      <button type="button" onClick={call(() => bridge.minimize())}>
        Свернуть
      </button>
      <button type="button" onClick={call(() => bridge.toggleMaximize())}>
        {maximized ? "Восстановить" : "Развернуть"}
      </button>
      <button type="button" onClick={call(() => bridge.close())}>
        Закрыть
      </button>
    </div>
  );
}

export function Workspace() {
  const store = workShellStore();
  const state = useWorkShell();
  const history = useRef(new NavigationHistory());
  const [navTick, setNavTick] = useState(0);
  const chats = useChats();
  const chatId = chats.activeChatId;
  const [renamingChat, setRenamingChat] = useState(false);
  const setChatId = useCallback((id: string | null) => {
    if (id === null) chatsStore().createChat();
    else chatsStore().selectChat(id);
  }, []);
  const [width, setWidth] = useState(readSidebarWidth);
  const [collapsed, setCollapsed] = useState(() => window.innerWidth <= COLLAPSE_AT || state.innerCollapsed);
  const { fullscreen, transitioning } = useFullscreen();
  const platform = currentPlatform();

  // The tray feed and the runtime's start-up run while the workspace shows.
  useEffect(() => {
    const stopRuntime = startRuntimeAutomation();
    startTrayFeed();
    return () => {
      stopTrayFeed();
      stopRuntime();
    };
  }, []);

  // The notification permission is checked (and requested) once, when the
  // workspace first shows.
  useEffect(() => {
    listenForResponseNotices();
    void checkNotificationPermission();
  }, []);

  // "newtab" and "web" open in the chat's side area, never as the main view:
  // the chat view shows with a launcher tab.
  useEffect(() => {
    if (state.view !== "newtab" && state.view !== "web") return;
    store.setView("chat");
    requestSidePane("newtab");
  }, [state.view, store]);

  // A request to show an address in a web service page opens that page
  // there (the page itself sends an open tab to the address).
  useEffect(() => {
    const onNavigate = (event: Event) => {
      const detail = (event as CustomEvent<{ service?: unknown; url?: unknown }>).detail;
      if (!detail || typeof detail.service !== "string" || typeof detail.url !== "string") return;
      if (!isWebService(detail.service) || !/^https?:\/\//i.test(detail.url)) return;
      store.rememberUrl(detail.service, detail.url);
      store.setService(detail.service);
    };
    window.addEventListener(SERVICE_NAVIGATE, onNavigate);
    return () => window.removeEventListener(SERVICE_NAVIGATE, onNavigate);
  }, [store]);

  // Every visible view or chat change is a navigation entry.
  useEffect(() => {
    history.current.visit(state.view, chatId);
    setNavTick((n) => n + 1);
  }, [state.view, chatId]);

  const apply = useCallback(
    (entry: NavEntry | null) => {
      if (!entry) return;
      if (entry.view === "chat") setChatId(entry.chatId);
      store.setView(entry.view);
      setNavTick((n) => n + 1);
    },
    [store],
  );

  const navigation = useMemo<Navigation>(
    () => ({
      canBack: history.current.canBack,
      canForward: history.current.canForward,
      back: () => apply(history.current.back()),
      forward: () => apply(history.current.forward()),
    }),
    // navTick marks history changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [apply, navTick],
  );

  const setCollapsedStored = useCallback(
    (flag: boolean) => {
      setCollapsed(flag);
      store.setInnerCollapsed(flag);
    },
    [store],
  );

  // The sidebar follows the window's width once it crosses the threshold.
  useEffect(() => {
    let narrow = window.innerWidth <= COLLAPSE_AT;
    const onResize = () => {
      const now = window.innerWidth <= COLLAPSE_AT;
      if (now !== narrow) {
        narrow = now;
        setCollapsedStored(now);
      }
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [setCollapsedStored]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const handled = handleShortcut(
        event,
        {
          back: navigation.back,
          forward: navigation.forward,
          toggleSidebar: () =>
            state.view === "settings" ? window.dispatchEvent(new Event(SETTINGS_LIST_TOGGLE)) : setCollapsedStored(!collapsed),
          newChat: () => {
            setChatId(null);
            store.setView("chat");
          },
          openSettings: () => store.setView("settings"),
        },
        platform === "macos",
      );
      if (handled) event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [navigation, collapsed, setCollapsedStored, store, platform, state.view]);

  const sidebarCollapsed = collapsed || state.view === "settings";
  const activeChat = chats.sessions.find((s) => s.id === chatId) ?? null;
  const title = state.view === "chat" && activeChat ? activeChat.title : viewTitle(state.view, state.service);

  // Every account change, and every chat chosen, shows the chat view (the
  // view restored at start stays).
  const viewRequests = useRef(chats.chatViewRequests);
  useEffect(() => {
    if (chats.chatViewRequests === viewRequests.current) return;
    viewRequests.current = chats.chatViewRequests;
    store.setView("chat");
  }, [chats.chatViewRequests, store]);

  const chooseChat = (id: string) => {
    setChatId(id);
    if (window.innerWidth <= COLLAPSE_AT) setCollapsedStored(true);
  };

  const onResizeKey = (event: React.KeyboardEvent) => {
    const step = event.key === "ArrowLeft" ? -16 : event.key === "ArrowRight" ? 16 : 0;
    if (step !== 0) setWidth(storeSidebarWidth(width + step));
    else if (event.key === "Home" || event.key === "Enter") setWidth(storeSidebarWidth(SIDEBAR_DEFAULT));
    else return;
    event.preventDefault();
  };

  const onResizeStart = (event: React.PointerEvent) => {
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = width;
    let moving = false;
    // Small jitter of a click is no drag: resizing starts after 3 pixels.
    const move = (e: PointerEvent) => {
      if (!moving && Math.abs(e.clientX - startX) < 3) return;
      moving = true;
      setWidth(storeSidebarWidth(startWidth + e.clientX - startX));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const onRenameChat = useCallback(() => setRenamingChat(true), []);

  const onTopBarMouseDown = (event: React.MouseEvent) => {
    if (event.button !== 0 || (event.target as Element).closest("button, input, a, [data-no-drag]")) return;
    const bridge = desktopBridge();
    if (bridge) void Promise.resolve(bridge.startDragging()).catch(() => {});
  };

  return (
    <NavigationContext.Provider value={navigation}>
      <div
        className="workspace"
        data-sidebar={sidebarCollapsed ? "collapsed" : "open"}
        data-fullscreen={fullscreen ? "true" : undefined}
        data-fullscreen-transition={transitioning ? "true" : undefined}
      >
        {sidebarCollapsed ? null : (
          <aside className="sidebar" style={{ width }} aria-label="Боковая панель">
            <nav className="service-switcher" aria-label="Сервисы">
              {SERVICES.map((service) => (
                <button
                  key={service.id}
                  type="button"
                  className="service-switcher__item"
                  data-service={service.id}
                  aria-current={state.service === service.id ? "true" : undefined}
                  disabled={service.soon}
                  onClick={() => store.setService(service.id)}
                >
                  {service.label}
                  {service.soon ? <span className="service-switcher__soon">скоро</span> : null}
                </button>
              ))}
            </nav>
            <div className="sidebar__chat">
              <button type="button" data-view="chat" onClick={() => (setChatId(null), store.setView("chat"))}>
                Новый чат
              </button>
              <button type="button" data-view="kiv" onClick={() => store.setView("kiv")}>
                KIV
              </button>
              <button type="button" data-view="agents" onClick={() => store.setView("agents")}>
                Агенты
              </button>
            </div>
            <ChatPanel onChoose={chooseChat} />
            <div className="sidebar__footer">
              <button type="button" data-view="settings" onClick={() => store.setView("settings")}>
                Настройки
              </button>
              <LanguageSwitch />
              <Suspense fallback={NOTIFICATION_BUTTON_PLACE}>
                <NotificationCentre key={chats.account ?? ""} />
              </Suspense>
            </div>
            <div
              className="sidebar__resize"
              role="separator"
              aria-orientation="vertical"
              aria-valuenow={width}
              tabIndex={0}
              aria-label="Изменить ширину боковой панели"
              onPointerDown={onResizeStart}
              onKeyDown={onResizeKey}
              onDoubleClick={() => setWidth(storeSidebarWidth(SIDEBAR_DEFAULT))}
            />
          </aside>
        )}
        <main className="workspace__main">
          <header className="top-bar" data-drag-region="" onMouseDown={onTopBarMouseDown}>
            {sidebarCollapsed ? (
              <span className="top-bar__arrows">
                <button type="button" aria-label="Назад" disabled={!navigation.canBack} onClick={navigation.back}>
                  ‹
                </button>
                <button type="button" aria-label="Вперёд" disabled={!navigation.canForward} onClick={navigation.forward}>
                  ›
                </button>
              </span>
            ) : null}
            <button
              type="button"
              className="top-bar__sidebar"
              aria-label={sidebarCollapsed ? "Показать боковую панель" : "Скрыть боковую панель"}
              onClick={() => setCollapsedStored(!collapsed)}
            >
              ☰
            </button>
            {renamingChat && activeChat ? (
              <input
                className="top-bar__rename"
                aria-label="Название чата"
                defaultValue={activeChat.title}
                autoFocus
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    const text = e.currentTarget.value.trim();
                    if (text !== "" && text !== activeChat.title) chatsStore().updateChat(activeChat.id, { title: text });
                    setRenamingChat(false);
                  } else if (e.key === "Escape") setRenamingChat(false);
                }}
                onBlur={() => setRenamingChat(false)}
              />
            ) : (
              <h1 className="top-bar__title" data-no-translate={state.view === "chat" && activeChat ? "" : undefined}>
                {title}
              </h1>
            )}
            <div className="top-bar__tabs" ref={setTopBarSlot} data-no-drag="" />
            {state.view === "chat" ? <ChatActions mac={platform === "macos"} onRename={onRenameChat} /> : null}
            {platform === "windows" ? <WindowButtons /> : null}
          </header>
          <section className="workspace__view" data-view={state.view}>
            {chats.account !== null ? (
              <Suspense fallback={null}>
                <ChatScreen key={chats.account} account={chats.account} chatId={chatId} visible={state.view === "chat" && chatId !== null}>
                  {state.view === "chat" && chatId !== null ? (
                    <Suspense fallback={null}>
                      <ChatView key={chatId} account={chats.account} chatId={chatId} />
                    </Suspense>
                  ) : null}
                </ChatScreen>
              </Suspense>
            ) : null}
            {state.view === "service" && isWebService(state.service) ? (
              <ServicePage key={state.service} service={state.service} state={state} />
            ) : state.view === "settings" ? (
              <Suspense fallback={null}>
                <SettingsView />
              </Suspense>
            ) : state.view === "models" ? (
              <Suspense fallback={null}>
                <ModelsView />
              </Suspense>
            ) : state.view === "chat" && chats.account !== null && chatId !== null ? null : (
              <ViewPlaceholder title={title} />
            )}
          </section>
          <NoticesArea />
        </main>
        <Suspense fallback={null}>
          <ApprovalDialogs />
        </Suspense>
        <Suspense fallback={null}>
          <WhatsNewHost />
        </Suspense>
      </div>
    </NavigationContext.Provider>
  );
}
