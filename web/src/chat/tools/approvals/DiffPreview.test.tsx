import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, expect, test } from "vitest";
import { applyLanguage } from "../../../frame/i18n/language";
import { registerTranslations } from "../../../frame/i18n/translate";
import { DIFF_PREVIEW_EN, DiffPreview } from "./DiffPreview";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
registerTranslations(DIFF_PREVIEW_EN);

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  act(() => applyLanguage("ru"));
  document.body.replaceChildren();
});

function shown(text: string): HTMLElement {
  const host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(<DiffPreview text={text} />));
  return host.querySelector(".approval-dialog__diff")!;
}

// The file's lines in every case; the preview's own lines in Russian and English.
const LINES = "+ 1: первая строка\n- 2: Настройки\n  3: старая";
test.each([
  ["Diff (предпросмотр, +2/-1):", "Diff (preview, +2/-1):"],
  ["… 12 строк без изменений", "… 12 unchanged lines"],
  ["Пропущено 40 строк diff. Предпросмотр сокращён.", "40 diff lines left out. The preview is shortened."],
  ["Изменён завершающий перевод строки.", "The final line break changed."],
  ["Пропущено 3 строк diff. Предпросмотр сокращён. Изменён завершающий перевод строки.", "3 diff lines left out. The preview is shortened. The final line break changed."],
])("%j beside the file's lines reads %j in English, and the file's lines stay", (own, english) => {
  const text = `${own}\n${LINES}`;
  const diff = shown(text);
  expect(diff.textContent).toBe(text);
  act(() => applyLanguage("en"));
  expect(diff.textContent).toBe(`${english}\n${LINES}`);
  // The file's lines are marked as the user's content.
  expect([...diff.querySelectorAll("[data-no-translate]")].map((line) => line.textContent)).toEqual(LINES.split("\n").map((line, i, all) => line + (i < all.length - 1 ? "\n" : "")));
  act(() => applyLanguage("ru"));
  expect(diff.textContent).toBe(text);
});
