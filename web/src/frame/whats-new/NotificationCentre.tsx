// The notification centre behind the sidebar's "Уведомления" button: the
// release update entries and the account's in-app notices, in the tabs
// "Все", "Обновления" and "Сообщения". Opening a notice marks it read and
// shows its chat; closing one dismisses it. A release video opens in the
// player. Everything resets when the account changes.
import { useEffect, useState, useSyncExternalStore } from "react";
import { chatsStore } from "../../chat/sessions/shared";
import { dismissNotice, markNoticeRead, readNotices, subscribeNotices, type Notice, type NoticeRecord } from "../../notifications/notices";
import { subscribeAccountKey } from "../account";
import { currentLanguage, localeOf, subscribeLanguage } from "../i18n/language";
import { usePopover } from "../popover";
import { workShellStore } from "../work-shell/store";
import { updateEntries, type ReleaseVideo, type UpdateEntry } from "./releases";
import { runningVersion } from "./running-version";
import { WHATS_NEW_TEXTS as T } from "./texts";
import { VideoPlayer } from "./VideoPlayer";

type Tab = "all" | "updates" | "messages";

const TABS: readonly [Tab, string][] = [
  ["all", T.tabAll],
  ["updates", T.tabUpdates],
  ["messages", T.tabMessages],
];

type Row = { kind: "update"; time: string; entry: UpdateEntry } | { kind: "notice"; time: string; notice: Notice; unread: boolean };

function rowsOf(tab: Tab, updates: UpdateEntry[], record: NoticeRecord): Row[] {
  const notices: Row[] = record.items
    .filter((notice) => !record.dismissed.includes(notice.id))
    .map((notice) => ({ kind: "notice", time: notice.addedAt, notice, unread: !record.read.includes(notice.id) }));
  const releases: Row[] = updates.map((entry) => ({ kind: "update", time: entry.time, entry }));
  const rows = tab === "updates" ? releases : tab === "messages" ? notices : [...notices, ...releases];
  // Newest first; the release times are local noon, the notices' UTC.
  return rows.sort((a, b) => Date.parse(b.time) - Date.parse(a.time));
}

function shownTime(time: string, locale: string): string {
  const at = new Date(time);
  return Number.isNaN(at.getTime()) ? "" : at.toLocaleDateString(locale, { day: "numeric", month: "long", year: "numeric" });
}

export function NotificationCentre() {
  const language = useSyncExternalStore(subscribeLanguage, currentLanguage);
  const [version, setVersion] = useState<string | null>(null);
  const [record, setRecord] = useState<NoticeRecord>(readNotices);
  const [tab, setTab] = useState<Tab>("all");
  const [video, setVideo] = useState<ReleaseVideo | null>(null);
  const popover = usePopover({ kind: "dialog", focus: '[role="tab"][aria-selected="true"]' });

  useEffect(() => {
    let alive = true;
    void runningVersion().then((value) => alive && setVersion(value));
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => subscribeNotices(setRecord), []);

  const { close } = popover;
  useEffect(
    () =>
      subscribeAccountKey(() => {
        setTab("all");
        setVideo(null);
        setRecord(readNotices());
        close(false);
      }),
    [close],
  );

  const updates = version === null ? [] : updateEntries(version, language);
  const rows = rowsOf(tab, updates, record);
  const unread = record.items.filter((n) => !record.read.includes(n.id) && !record.dismissed.includes(n.id)).length;
  const locale = localeOf(language);

  const openNotice = (notice: Notice) => {
    markNoticeRead(notice.id);
    chatsStore().selectChat(notice.chatId);
    workShellStore().setView("chat");
    close();
  };
  const watch = (entry: UpdateEntry) => {
    if (!entry.video) return;
    setVideo(entry.video);
    close(false);
  };

  return (
    <>
      <button type="button" className="notification-centre__button" aria-label={T.centre} {...popover.button}>
        🔔{unread > 0 ? <span className="notification-centre__badge">{unread}</span> : null}
      </button>
      {popover.open ? (
        <div className="notification-centre" role="dialog" aria-label={T.centre} {...popover.panel}>
          <div className="notification-centre__tabs" role="tablist">
            {TABS.map(([id, label]) => (
              <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
                {label}
              </button>
            ))}
          </div>
          <ul className="notification-centre__list" role="tabpanel">
            {rows.length === 0 ? <li className="notification-centre__empty">{T.empty}</li> : null}
            {rows.map((row) =>
              row.kind === "update" ? (
                <li key={row.entry.id} className="notification-centre__item" data-id={row.entry.id}>
                  <strong data-no-translate="">{row.entry.title}</strong>
                  <p data-no-translate="">{row.entry.body}</p>
                  <time dateTime={row.entry.time}>{shownTime(row.entry.time, locale)}</time>
                  {row.entry.video ? (
                    <button type="button" className="notification-centre__video" onClick={() => watch(row.entry)}>
                      <img src={row.entry.video.poster} alt="" />
                      {T.watch}
                    </button>
                  ) : null}
                </li>
              ) : (
                <li
                  key={row.notice.id}
                  className="notification-centre__item"
                  data-id={row.notice.id}
                  data-unread={row.unread ? "" : undefined}
                >
                  <button type="button" className="notification-centre__open" onClick={() => openNotice(row.notice)}>
                    <strong>{row.notice.title}</strong>
                    <span data-no-translate="">{row.notice.place}</span>
                    <p data-no-translate="">{row.notice.body}</p>
                    <time dateTime={row.notice.addedAt}>{shownTime(row.notice.addedAt, locale)}</time>
                  </button>
                  <button type="button" className="notification-centre__dismiss" aria-label={T.dismiss} onClick={() => dismissNotice(row.notice.id)}>
                    ×
                  </button>
                </li>
              ),
            )}
          </ul>
        </div>
      ) : null}
      {video ? <VideoPlayer key={video.src} video={video} onClose={() => setVideo(null)} /> : null}
    </>
  );
}
