// The mascot's two rows of "Основные": where Tikku shows and how it moves.
import type { SettingsRecord } from "../record";
import { updateSettings } from "../store";
import { Row } from "./controls";

export const TIKKU_NOTE =
  "Пиксельный персонаж в чате. «Всегда» — Tikku остаётся в чате и время от времени перебирается на другое место. «При работе модели» — появляется, пока модель работает, и когда нужно ваше решение или готов результат. Нажмите на Tikku — он ответит сердечком, а во время работы модели предложит мини-игру. Все статусы есть и без Tikku.";

export function TikkuRows({ settings }: { settings: SettingsRecord }) {
  return (
    <>
      <Row label="Присутствие" note={TIKKU_NOTE}>
        <select data-tikku-mode="" value={settings.tikku.mode} onChange={(e) => updateSettings("tikku.mode", e.target.value)}>
          <option value="always">Всегда</option>
          <option value="working">При работе модели</option>
          <option value="off">Не отображается</option>
        </select>
      </Row>
      <Row label="Движение">
        <select data-tikku-motion="" value={settings.tikku.motion} onChange={(e) => updateSettings("tikku.motion", e.target.value)}>
          <option value="system">Системное</option>
          <option value="reduced">Уменьшенное</option>
        </select>
      </Row>
    </>
  );
}
