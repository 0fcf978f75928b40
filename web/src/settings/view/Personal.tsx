// "Персонализация и память": what the user does (one of the setup's work
// choices) and the instructions for Zendrik, edited in place ("Изменить"
// opens the editor, "Сохранить" keeps it, "Отмена" drops it, "Очистить"
// empties it). Both reach every model through the user context.
import { registerTranslations } from "../../frame/i18n/translate";
import { useEffect, useId, useRef, useState } from "react";
import { WORK_CHOICES } from "../../setup/pages";
import { SETUP_TEXTS } from "../../setup/texts";
import type { SettingsRecord } from "../record";
import { updateSettings } from "../store";
import { Row } from "./controls";

registerTranslations({
  "Персонализация и память": "Personalisation and memory",
  "Не выбрано": "Not chosen",
  "Инструкции для Zendrik": "Instructions for Zendrik",
  "Например: отвечай коротко и по делу": "For example: answer briefly and to the point",
  "Пока пусто": "Empty for now",
  "Изменить": "Edit",
  "Очистить": "Clear",
  "Сохранить": "Save",
  "Отмена": "Cancel",
  // The work choices are the setup's.
  ...Object.fromEntries(WORK_CHOICES.map((work) => [work, SETUP_TEXTS[work] ?? work])),
  "Чем вы занимаетесь?": SETUP_TEXTS["Чем вы занимаетесь?"] ?? "What do you do?",
});

function InstructionsEditor({ initial, onDone }: { initial: string; onDone: () => void }) {
  const id = useId();
  const [text, setText] = useState(initial);
  const field = useRef<HTMLTextAreaElement>(null);
  useEffect(() => field.current?.focus(), []);
  return (
    <form
      className="settings-editor"
      onSubmit={(e) => {
        e.preventDefault();
        updateSettings("profile.instructions", text.trim());
        onDone();
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape") onDone();
      }}
    >
      <label htmlFor={id}>Инструкции для Zendrik</label>
      <textarea id={id} ref={field} rows={5} value={text} placeholder="Например: отвечай коротко и по делу" onChange={(e) => setText(e.target.value)} />
      <div className="settings-editor__buttons">
        <button type="submit">Сохранить</button>
        <button type="button" onClick={onDone}>
          Отмена
        </button>
      </div>
    </form>
  );
}

export default function Personal({ settings }: { settings: SettingsRecord }) {
  const [editing, setEditing] = useState(false);
  const { work, instructions } = settings.profile;
  const choices: string[] = [...WORK_CHOICES];
  if (work && !choices.includes(work)) choices.unshift(work);
  return (
    <>
      <h2>Персонализация и память</h2>
      <Row label="Чем вы занимаетесь?">
        <select value={work} onChange={(e) => updateSettings("profile.work", e.target.value)}>
          <option value="">Не выбрано</option>
          {choices.map((choice) => (
            <option key={choice} value={choice}>
              {choice}
            </option>
          ))}
        </select>
      </Row>
      {editing ? (
        <InstructionsEditor initial={instructions} onDone={() => setEditing(false)} />
      ) : (
        <div className="settings-row" data-label="Инструкции для Zendrik">
          <div className="settings-row__text">
            <strong>Инструкции для Zendrik</strong>
            {instructions ? (
              <p className="settings-instructions" data-no-translate>
                {instructions}
              </p>
            ) : (
              <small className="settings-instructions">Пока пусто</small>
            )}
          </div>
          <div className="settings-row__control">
            <button type="button" data-instructions="edit" onClick={() => setEditing(true)}>
              Изменить
            </button>
            <button type="button" data-instructions="clear" disabled={!instructions} onClick={() => updateSettings("profile.instructions", "")}>
              Очистить
            </button>
          </div>
        </div>
      )}
    </>
  );
}
