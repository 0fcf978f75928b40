// A family of the catalogue: its marks and note, a button per variant
// (size, fit, installed), and the chosen variant's facts and action. The
// card starts on the largest variant that fits comfortably.
import { useState } from "react";
import { textFor, type Language } from "../../../frame/i18n/translate";
import type { ModelLibrary } from "../types";
import { preselectedVariant } from "../index";
import type { FamilyRow } from "./catalogue";
import { FitMark } from "./FitMark";
import { capabilityLabel, fitLabel, sizeLabel } from "./labels";
import { VariantAction } from "./VariantAction";

// A family updated within this many days is marked "Новая".
const NEW_WITHIN_DAYS = 30;

interface Props {
  row: FamilyRow;
  library: ModelLibrary;
  offline: boolean;
  language: Language;
  layout: "cards" | "list";
  onOpen?: () => void;
}

export function FamilyIcon({ row }: { row: FamilyRow }) {
  return (
    <span className="ml-family__icon" data-purpose={row.family.purpose} aria-hidden="true">
      {(row.family.name || row.family.family).slice(0, 1).toUpperCase()}
    </span>
  );
}

export function FamilyCard({ row, library, offline, language, layout, onOpen }: Props) {
  const { family, variants } = row;
  const [chosenId, setChosenId] = useState<string | null>(null);
  const chosen = variants.find((v) => v.id === chosenId) ?? preselectedVariant(variants);
  const isNew = family.updatedDays !== null && family.updatedDays <= NEW_WITHIN_DAYS;
  const installed = variants.some((v) => v.installed);
  return (
    <article className="ml-family" data-family={family.family} data-layout={layout}>
      <header className="ml-family__head">
        <FamilyIcon row={row} />
        <div className="ml-family__title">
          {onOpen ? (
            <button type="button" className="ml-family__name link" data-action="open-family" data-no-translate onClick={onOpen}>
              {family.name}
            </button>
          ) : (
            <strong className="ml-family__name" data-no-translate>
              {family.name}
            </strong>
          )}
          {family.vendor ? (
            <span className="ml-family__vendor" data-no-translate>
              {family.vendor}
            </span>
          ) : null}
        </div>
        {isNew ? <span className="ml-badge ml-badge--new">Новая</span> : null}
        {installed ? <span className="ml-badge ml-badge--installed">Установлена</span> : null}
      </header>
      {family.note ? (
        // The note is catalogue content: shown in English where the table
        // has its pair, else as the catalogue wrote it.
        <p className="ml-family__note" data-no-translate>
          {textFor(language, family.note)}
        </p>
      ) : null}
      {family.capabilities.length > 0 ? (
        <ul className="ml-family__capabilities">
          {family.capabilities.map((capability) => (
            <li key={capability} data-capability={capability}>
              {capabilityLabel(capability)}
            </li>
          ))}
        </ul>
      ) : null}
      <div className="ml-family__variants" role="group" aria-label="Размеры">
        {variants.map((variant) => (
          <button
            key={variant.id}
            type="button"
            className="ml-variant"
            data-action="choose"
            data-variant={variant.id}
            data-fit={variant.fit}
            aria-pressed={variant === chosen}
            title={fitLabel(variant.fit) ?? undefined}
            onClick={() => setChosenId(variant.id)}
          >
            <span className="ml-variant__tag" data-no-translate>
              {variant.tag}
            </span>
            <span className="ml-variant__size">{sizeLabel(variant.sizeBytes)}</span>
            <span className="ml-fit-dot" data-fit={variant.fit} aria-hidden="true" />
            {variant.installed ? (
              <span className="ml-variant__installed" aria-label="Установлена">
                ✓
              </span>
            ) : null}
          </button>
        ))}
      </div>
      {chosen ? (
        <div className="ml-family__chosen" data-chosen={chosen.id}>
          <span className="ml-family__facts">
            {chosen.parameters ? <span data-no-translate>{chosen.parameters}</span> : null}
            {chosen.quantization ? <span data-no-translate>{chosen.quantization}</span> : null}
            <span data-size={chosen.sizeBytes ?? ""}>{sizeLabel(chosen.sizeBytes)}</span>
          </span>
          <FitMark fit={chosen.fit} />
          <VariantAction variant={chosen} library={library} offline={offline} language={language} />
        </div>
      ) : null}
    </article>
  );
}
