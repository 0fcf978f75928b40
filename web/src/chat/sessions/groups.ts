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
  const monthFormat = new Intl.DateTimeFormat(language, { month: "long", year: "numeric" });
  const groups: ChatGroup[] = [];
  const groupFor = (key: string, label: string) => {
    let group = groups.find((g) => g.key === key);
    if (!group) {
      group = { key, label, sessions: [] };
      groups.push(group);
    }
    return group;
  };
  for (const session of sessions) {
    const at = session.updatedAt;
    if (at >= today) groupFor("today", "Сегодня").sessions.push(session);
    else if (at >= yesterday.getTime()) groupFor("yesterday", "Вчера").sessions.push(session);
    else if (at >= week.getTime()) groupFor("week", "Последние 7 дней").sessions.push(session);
    else {
      const date = new Date(at);
      const label = monthFormat.format(date);
      groupFor(`month-${date.getFullYear()}-${date.getMonth()}`, label.charAt(0).toUpperCase() + label.slice(1)).sessions.push(session);
    }
  }
  return groups;
}
