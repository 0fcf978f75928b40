// A file change's preview in its approval dialog. The preview is one text
// (the one the model reads): its changed and kept lines ("+ 1: …",
// "- 2: …", "  3: …") are the file's contents and stay as they are; its
// heading, gaps and closing notes are the interface's own and follow the
// language.
import { useSyncExternalStore } from "react";
import { currentLanguage, subscribeLanguage, t } from "../../../frame/i18n/language";

const CONTENT_LINE = /^[+\- ] /;

// The preview's own lines with numbers in them, and their text keys.
const COUNTED_LINES: readonly [RegExp, string][] = [
  [/^Diff \(предпросмотр, \+(\d+)\/-(\d+)\):$/, "Diff (предпросмотр, +{0}/-{1}):"],
  [/^… (\d+) строк без изменений$/, "… {0} строк без изменений"],
  [/^Пропущено (\d+) строк diff\.$/, "Пропущено {0} строк diff."],
];

export const DIFF_PREVIEW_EN: Record<string, string> = {
  "Diff (предпросмотр, +{0}/-{1}):": "Diff (preview, +{0}/-{1}):",
  "… {0} строк без изменений": "… {0} unchanged lines",
  "Пропущено {0} строк diff.": "{0} diff lines left out.",
  "Предпросмотр сокращён.": "The preview is shortened.",
  "Изменён завершающий перевод строки.": "The final line break changed.",
};

function ownText(text: string): string {
  for (const [pattern, key] of COUNTED_LINES) {
    const match = pattern.exec(text);
    if (match) return t(key, { 0: match[1], 1: match[2] ?? "" });
  }
  return t(text);
}

// The closing notes are sentences on one line.
const ownLine = (line: string) => (line.startsWith("Diff (") ? ownText(line) : line.split(/(?<=\.) /).map(ownText).join(" "));

export function DiffPreview({ text }: { text: string }) {
  // Re-drawn in the other language when it changes.
  useSyncExternalStore(subscribeLanguage, currentLanguage);
  const lines = text.split("\n");
  return (
    <div className="approval-dialog__diff">
      {lines.map((line, index) => {
        const end = index < lines.length - 1 ? "\n" : "";
        return CONTENT_LINE.test(line) ? (
          <span key={index} data-no-translate="">
            {line + end}
          </span>
        ) : (
          <span key={index}>{ownLine(line) + end}</span>
        );
      })}
    </div>
  );
}
