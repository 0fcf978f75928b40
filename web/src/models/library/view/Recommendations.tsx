// The page's head: this computer (its system, with an icon by
// distribution, and its memory), the load slider, and the recommended
// variants for this computer.
import { useMemo, useState } from "react";
import type { Language } from "../../../frame/i18n/translate";
import type { LibraryState, MachineInfo, ModelLibrary } from "../types";
import { FitMark } from "./FitMark";
import { sizeLabel } from "./labels";
import { VariantAction } from "./VariantAction";

const RECOMMENDED_COUNT = 4;

// Distributions with an icon of their own; any other system gets the
// plain computer.
// The system's name ("Ubuntu", "Linux Mint", "Fedora Linux", "Pop!_OS")
// holds one of these words.
const DISTRIBUTIONS: readonly [string, string][] = [
  ["ubuntu", "ubuntu"],
  ["debian", "debian"],
  ["fedora", "fedora"],
  ["mint", "mint"],
  ["manjaro", "manjaro"],
  ["arch", "arch"],
  ["opensuse", "opensuse"],
  ["pop!_os", "pop"],
  ["elementary", "elementary"],
  ["centos", "centos"],
  ["red hat", "rhel"],
  ["alpine", "alpine"],
  ["nixos", "nixos"],
  ["gentoo", "gentoo"],
];

export function machineIcon(distribution: string | null): string {
  const name = (distribution ?? "").toLowerCase();
  return DISTRIBUTIONS.find(([word]) => name.includes(word))?.[1] ?? "computer";
}

function MachineLine({ machine }: { machine: MachineInfo | null }) {
  const icon = machineIcon(machine?.distribution ?? null);
  return (
    <div className="ml-machine" data-machine-icon={icon}>
      <span className="ml-machine__icon" aria-hidden="true">
        {icon === "computer" ? "▣" : icon.slice(0, 1).toUpperCase()}
      </span>
      <span className="ml-machine__text">
        <span>Этот компьютер</span>
        {machine?.os ? (
          <>
            {" · "}
            <span data-no-translate>{machine.os}</span>
          </>
        ) : null}
      </span>
      {machine?.totalBytes ? (
        <span className="ml-machine__memory">
          <span>Оперативная память</span>: <span>{sizeLabel(machine.totalBytes)}</span>
        </span>
      ) : null}
    </div>
  );
}

interface Props {
  state: LibraryState;
  library: ModelLibrary;
  language: Language;
}

export function Recommendations({ state, library, language }: Props) {
  const [preference, setPreference] = useState(0.5);
  // Recomputed when the catalogue, the machine or the installed list change.
  const recommended = useMemo(() => library.recommend(preference, RECOMMENDED_COUNT), [library, preference, state]);
  return (
    <section className="ml-section ml-head" data-section="recommendations">
      <MachineLine machine={state.machine} />
      <label className="ml-slider">
        <span>Нагрузка: от минимальной к максимальной</span>
        <input
          type="range"
          min={0}
          max={1}
          step={0.05}
          value={preference}
          data-control="preference"
          onChange={(event) => setPreference(Number(event.target.value))}
        />
      </label>
      <h2>Рекомендации для этого компьютера</h2>
      {recommended.length === 0 ? (
        <p className="ml-empty">Ни одна модель каталога не помещается в память этого компьютера.</p>
      ) : (
        <ul className="ml-recommended">
          {recommended.map((variant, index) => (
            <li key={variant.id} className="ml-recommended__item" data-recommended={variant.id}>
              <div className="ml-recommended__title">
                <strong data-no-translate>{variant.name}</strong>
                <span className="ml-tag" data-no-translate>
                  {variant.tag}
                </span>
                {index === 0 ? <span className="ml-badge ml-badge--best">Лучший выбор</span> : null}
              </div>
              <div className="ml-recommended__facts">
                {variant.parameters ? <span data-no-translate>{variant.parameters}</span> : null}
                <span>{sizeLabel(variant.sizeBytes)}</span>
                <FitMark fit={variant.fit} />
              </div>
              <VariantAction variant={variant} library={library} offline={state.offline} language={language} />
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
