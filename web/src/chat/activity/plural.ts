// Russian plural forms and the durations of the activity display.

// The form for a count: one (1, 21, 101…), few (2–4, 22–24…) or many (the
// rest, and every count ending in 11–14).
export function pluralForm(count: number, one: string, few: string, many: string): string {
  const n = Math.abs(Math.trunc(count));
  const tens = n % 100;
  const last = n % 10;
  if (tens >= 11 && tens <= 14) return many;
  if (last === 1) return one;
  if (last >= 2 && last <= 4) return few;
  return many;
}

// The count followed by its form: "5 файлов".
export const counted = (count: number, one: string, few: string, many: string) => `${count} ${pluralForm(count, one, few, many)}`;

// "изменён 1 файл", "изменено 2 файла": the participle is singular exactly
// when the noun takes its one-form.
export function changedFiles(count: number): string {
  const verb = pluralForm(count, "изменён", "изменено", "изменено");
  return `${verb} ${counted(count, "файл", "файла", "файлов")}`;
}

// Seconds under a minute, minutes and seconds from a minute, hours and
// minutes from an hour; a zero second or minute part is left out.
export function formatDuration(totalSeconds: number): string {
  const s = Math.max(0, Math.floor(totalSeconds));
  if (s < 60) return `${s} с`;
  if (s < 3600) {
    const minutes = Math.floor(s / 60);
    const seconds = s % 60;
    return seconds === 0 ? `${minutes} мин` : `${minutes} мин ${seconds} с`;
  }
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  return minutes === 0 ? `${hours} ч` : `${hours} ч ${minutes} мин`;
}

// Bytes as B, then KB, then MB with one decimal.
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}
