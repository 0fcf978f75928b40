// The chat list's groups by last update: today (from local midnight),
// yesterday (the day before), the last 7 days, then one group per month.
import type { ChatSession } from "./records";

export interface ChatGroup {
  key: string;
  label: string;
  sessions: ChatSession[];
}


// `language` is the interface language ("ru", "en"); month names come from
// the platform's calendar data.
export function groupByDate(sessions: readonly ChatSession[], now: number, language: string): ChatGroup[] {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const today = midnight.getTime();
  const yesterday = new Date(today);
  yesterday.setDate(yesterday.getDate() - 1);
  const week = new Date(today);
  week.setDate(week.getDate() - 7);
  // Made on the first month label only: a list of recent chats needs none,
  // and making a date format (on every language switch) is dear.
  let monthFormat: Intl.DateTimeFormat | null = null;
  const groups: ChatGroup[] = [];
  const byKey = new Map<string, ChatGroup>();
  // The label is built only when its group is new: formatting a date is
  // far dearer than the rest of a row's work.
  const groupFor = (key: string, label: () => string) => {
    let group = byKey.get(key);
    if (!group) {
      group = { key, label: label(), sessions: [] };
      byKey.set(key, group);
      groups.push(group);
    }
    return group;
  };
  const yesterdayAt = yesterday.getTime();
  const weekAt = week.getTime();
  // The local month of the chat before: chats come newest first, so most
  // fall in the same month and need no calendar work of their own.
  let month: { from: number; to: number; group: ChatGroup } | null = null;
  for (const session of sessions) {
    const at = session.updatedAt;
    if (at >= today) groupFor("today", () => "Сегодня").sessions.push(session);
    else if (at >= yesterdayAt) groupFor("yesterday", () => "Вчера").sessions.push(session);
    else if (at >= weekAt) groupFor("week", () => "Последние 7 дней").sessions.push(session);
    else if (month !== null && at >= month.from && at < month.to) month.group.sessions.push(session);
    else {
      const date = new Date(at);
      const year = date.getFullYear();
      const index = date.getMonth();
      const label = () => {
        monthFormat ??= new Intl.DateTimeFormat(language, { month: "long", year: "numeric" });
        const text = monthFormat.format(date);
        return text.charAt(0).toUpperCase() + text.slice(1);
      };
      const group = groupFor(`month-${year}-${index}`, label);
      month = { from: new Date(year, index, 1).getTime(), to: new Date(year, index + 1, 1).getTime(), group };
      group.sessions.push(session);
    }
  }
  return groups;
}
