// The workspace's notices: each published notice as a callout with a close
// button, newest first.
import { useSyncExternalStore } from "react";
import { Callout } from "./Callout";
import { currentNotices, dismissNoticeById, subscribeNotices } from "./notices";
import { CALLOUT_TEXTS } from "./texts";

export function NoticesArea() {
  const notices = useSyncExternalStore(subscribeNotices, currentNotices);
  if (notices.length === 0) return null;
  return (
    <section className="tikku-notices" aria-label={CALLOUT_TEXTS.area}>
      {notices.map((notice) => (
        <Callout key={notice.id} kind={notice.kind} title={notice.title} text={notice.text} close={() => dismissNoticeById(notice.id)} />
      ))}
    </section>
  );
}
