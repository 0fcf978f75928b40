// A date in Russian long form with the weekday, "вторник, 15 декабря 2026
// года", in the local time zone. Built from fixed tables rather than Intl:
// a runtime without Russian locale data would otherwise fall back to
// English or to numbers.

const WEEKDAYS = ["воскресенье", "понедельник", "вторник", "среда", "четверг", "пятница", "суббота"];
const MONTHS = ["января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа", "сентября", "октября", "ноября", "декабря"];

export function russianLongDate(date: Date): string {
  return `${WEEKDAYS[date.getDay()]}, ${date.getDate()} ${MONTHS[date.getMonth()]} ${date.getFullYear()} года`;
}
