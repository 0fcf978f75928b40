// "Код": how code blocks, diffs and the terminal look (font, size, wrap,
// ligatures, the highlighting theme for each appearance), and the chat
// state and pull-request switches, stored here and used by the chats.
import { registerTranslations } from "../../frame/i18n/translate";
import { useEffect, useState } from "react";
import type { SettingsRecord } from "../record";
import { updateSettings } from "../store";
import { Row, Switch } from "./controls";

registerTranslations({
  "Код": "Code",
  "Внешний вид кода": "Code appearance",
  "Шрифт кода": "Code font",
  "Размер шрифта": "Font size",
  "Переносить длинные строки": "Wrap long lines",
  "Лигатуры": "Ligatures",
  "Тема подсветки": "Highlighting theme",
  "Светлое оформление": "Light appearance",
  "Тёмное оформление": "Dark appearance",
  "Состояние чатов": "Chat state",
  "Классификация состояний": "State classification",
  "Готовить pull request": "Prepare pull requests",
  "Следить за проверками и ревью": "Watch checks and reviews",
  "Архивировать после merge": "Archive after merge",
});

export const CODE_FONTS = ["JetBrains Mono", "Geist Mono", "Fira Code", "SF Mono", "Menlo", "monospace"] as const;
export const CODE_THEMES = [
  ["zendrik-light", "Zendrik Light"],
  ["zendrik-dark", "Zendrik Dark"],
] as const;
export const FONT_SIZE_MIN = 10;
export const FONT_SIZE_MAX = 24;

// The size field keeps what is typed; the record takes it once it is a
// whole number in range (on change) or falls back on leaving the field.
function FontSize({ size, id }: { size: number; id?: string }) {
  const [text, setText] = useState(String(size));
  useEffect(() => setText(String(size)), [size]);
  const valid = (value: string) => {
    const n = Number(value);
    return Number.isInteger(n) && n >= FONT_SIZE_MIN && n <= FONT_SIZE_MAX ? n : null;
  };
  return (
    <input
      id={id}
      type="number"
      min={FONT_SIZE_MIN}
      max={FONT_SIZE_MAX}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        const n = valid(e.target.value);
        if (n !== null) updateSettings("code.fontSize", n);
      }}
      onBlur={() => {
        if (valid(text) === null) setText(String(size));
      }}
    />
  );
}

const fontChoices = (current: string) => (CODE_FONTS.includes(current as never) || !current ? [...CODE_FONTS] : [current, ...CODE_FONTS]);

export default function Code({ settings }: { settings: SettingsRecord }) {
  const code = settings.code;
  const themeRow = (label: string, path: string, value: string) => (
    <Row label={label}>
      <select value={value} data-theme-for={path} onChange={(e) => updateSettings(path, e.target.value)}>
        {CODE_THEMES.map(([id, name]) => (
          <option key={id} value={id}>
            {name}
          </option>
        ))}
      </select>
    </Row>
  );
  return (
    <>
      <h2>Внешний вид кода</h2>
      <Row label="Шрифт кода">
        <select value={code.fontFamily} onChange={(e) => updateSettings("code.fontFamily", e.target.value)}>
          {fontChoices(code.fontFamily).map((font) => (
            <option key={font} value={font} data-no-translate>
              {font}
            </option>
          ))}
        </select>
      </Row>
      <Row label="Размер шрифта">
        <FontSize size={code.fontSize} />
      </Row>
      <Row label="Переносить длинные строки">
        <Switch checked={code.wrap} onChange={(on) => updateSettings("code.wrap", on)} />
      </Row>
      <Row label="Лигатуры">
        <Switch checked={code.ligatures} onChange={(on) => updateSettings("code.ligatures", on)} />
      </Row>
      <h3>Тема подсветки</h3>
      {themeRow("Светлое оформление", "code.lightTheme", code.lightTheme)}
      {themeRow("Тёмное оформление", "code.darkTheme", code.darkTheme)}
      <h2>Состояние чатов</h2>
      <Row label="Классификация состояний">
        <Switch checked={code.classifySessions} onChange={(on) => updateSettings("code.classifySessions", on)} />
      </Row>
      <Row label="Готовить pull request">
        <Switch checked={code.autoPullRequests} onChange={(on) => updateSettings("code.autoPullRequests", on)} />
      </Row>
      <Row label="Следить за проверками и ревью">
        <Switch checked={code.autofixPullRequests} onChange={(on) => updateSettings("code.autofixPullRequests", on)} />
      </Row>
      <Row label="Архивировать после merge">
        <Switch checked={code.autoArchive} onChange={(on) => updateSettings("code.autoArchive", on)} />
      </Row>
    </>
  );
}
