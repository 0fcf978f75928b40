// "Каталог обновлён {when}": today and yesterday by the calendar of this
// computer, an older day by its day and month, each with the time.
import { localeOf } from "../../../frame/i18n/language";
import { textFor, type Language } from "../../../frame/i18n/translate";

const DAY_MS = 86_400_000;

function dayNumber(date: Date): number {
  // Local midnight, counted in days; the hour a daylight-saving change
  // adds or takes is rounded away.
  return Math.round(new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime() / DAY_MS);
}

export function catalogueUpdatedText(fetchedAt: number, now: number, language: Language): string {
  const at = new Date(fetchedAt);
  const time = `${String(at.getHours()).padStart(2, "0")}:${String(at.getMinutes()).padStart(2, "0")}`;
  const days = dayNumber(new Date(now)) - dayNumber(at);
  if (days === 0) return textFor(language, "Каталог обновлён сегодня в {time}", { time });
  if (days === 1) return textFor(language, "Каталог обновлён вчера в {time}", { time });
  const date = new Intl.DateTimeFormat(localeOf(language), { day: "numeric", month: "long" }).format(at);
  return textFor(language, "Каталог обновлён {date} в {time}", { date, time });
}
