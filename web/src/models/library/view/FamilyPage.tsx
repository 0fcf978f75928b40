// A family's own page: the card with its actions, then the family, its
// developer, every size, its capabilities and where the entry came from.
import { useEffect, useRef } from "react";
import type { Language } from "../../../frame/i18n/translate";
import type { ModelLibrary } from "../types";
import type { FamilyRow } from "./catalogue";
import { FamilyCard } from "./FamilyCard";
import { FitMark } from "./FitMark";
import { capabilityLabel, sizeLabel } from "./labels";

interface Props {
  row: FamilyRow;
  library: ModelLibrary;
  offline: boolean;
  language: Language;
  onBack: () => void;
}

export function FamilyPage({ row, library, offline, language, onBack }: Props) {
  const { family, variants } = row;
  // The page opens where the catalogue was, far down the long view: it is
  // brought to the top.
  const top = useRef<HTMLDivElement>(null);
  useEffect(() => top.current?.scrollIntoView?.({ block: "start" }), [family.family]);
  return (
    <div ref={top} className="ml-family-page" data-family-page={family.family}>
      <button type="button" className="ml-family-page__back" data-action="back-to-catalogue" onClick={onBack}>
        ← Назад к каталогу
      </button>
      <FamilyCard row={row} library={library} offline={offline} language={language} layout="cards" />
      <dl className="ml-facts">
        <dt>Семейство</dt>
        <dd data-no-translate>{family.family}</dd>
        <dt>Разработчик</dt>
        <dd data-no-translate>{family.vendor || "—"}</dd>
        <dt>Размеры</dt>
        <dd>
          <table className="ml-sizes">
            <tbody>
              {variants.map((variant) => (
                <tr key={variant.id} data-size-row={variant.id}>
                  <td data-no-translate>{variant.tag}</td>
                  <td data-no-translate>{variant.parameters ?? ""}</td>
                  <td data-no-translate>{variant.quantization ?? ""}</td>
                  <td>{sizeLabel(variant.sizeBytes)}</td>
                  <td>
                    <FitMark fit={variant.fit} />
                  </td>
                  <td>{variant.installed ? "Установлена" : ""}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </dd>
        <dt>Возможности</dt>
        <dd>{family.capabilities.length > 0 ? family.capabilities.map(capabilityLabel).join(", ") : "—"}</dd>
        <dt>Источник</dt>
        <dd>{family.fromServer ? "Каталог Zendrik, обновляется ежедневно" : "Встроенный каталог Zendrik"}</dd>
      </dl>
    </div>
  );
}
