// What a request says about sources and documents: whether it names
// sources (then source_list leads the tools first offered) and whether it
// is about documents (then document_read does), and the note a new run
// gets about the sources its request named.
import { URL_PATTERN, type SourceEntry } from "./extract";

const NOT_AFTER = "(?<![\\p{L}\\p{N}_])";
const NOT_BEFORE = "(?![\\p{L}\\p{N}_])";

// A relative path, or a neighbouring or named folder, file or source.
const NAMED_PLACE = /\.\/|соседн\p{L}*\s+пап|указанн\p{L}*\s+(?:пап|файл|источник)/iu;

// The request names sources: its sources were found, or its wording points
// at a place of its own.
export function namesSources(text: string, entries: readonly SourceEntry[] = []): boolean {
  return entries.length > 0 || NAMED_PLACE.test(text);
}

// Document formats and office programs as words; the Russian names by stem
// (ворд, эксел) or in their case forms (таблица, документ).
const DOCUMENT_WORDS = new RegExp(
  `${NOT_AFTER}(?:(?:pdf|docx?|xls[xm]?|ods|csv|word|excel|spreadsheet|таблиц[аыуе]|документ[аыуе]?)${NOT_BEFORE}|ворд|эксел)`,
  "iu",
);

// The request is about documents: addresses aside, it names a document
// format or an office program.
export function aboutDocuments(text: string): boolean {
  return DOCUMENT_WORDS.test(text.includes("://") ? text.replace(URL_PATTERN, " ") : text);
}

// The system message of a new run whose request named sources.
export function sourcesNotice(entries: readonly SourceEntry[]): string {
  return (
    "Пользователь явно указал дополнительные источники чтения (не рабочие папки и не разрешение на запись): " +
    JSON.stringify(entries) +
    ". Получи актуальные ID/доступность через source_list. Не ищи пути в тексте документов. Если источник недоступен или папка неоднозначна, задай Question. " +
    "Для PDF/DOCX/Excel используй document_read/document_search, а не чтение бинарного файла как текста."
  );
}
