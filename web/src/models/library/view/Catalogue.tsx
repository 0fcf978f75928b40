// "Каталог моделей": when it was last updated and a check for new models,
// the filters (purpose with counts, capability, installed only, fitting
// only), the search (Ctrl/Cmd+K), the sort, cards or a list, and a
// family's own page.
import { useEffect, useMemo, useRef, useState } from "react";
import type { Language } from "../../../frame/i18n/translate";
import type { CapabilityId, LibraryState, ModelLibrary, PurposeId } from "../types";
import {
  familyRows,
  filterRows,
  fitsMemory,
  groupByPurpose,
  isFiltered,
  NO_FILTER,
  purposeCounts,
  sortRows,
  type CatalogueFilter,
  type CatalogueSort,
  type FamilyRow,
} from "./catalogue";
import { FamilyCard } from "./FamilyCard";
import { FamilyPage } from "./FamilyPage";
import { CAPABILITIES, PURPOSES } from "../index";
import { purposeInfo } from "./labels";
import { catalogueUpdatedText } from "./when";

interface Props {
  state: LibraryState;
  library: ModelLibrary;
  language: Language;
}

const SORTS: readonly { id: CatalogueSort; label: string }[] = [
  { id: "catalogue", label: "По порядку каталога" },
  { id: "name", label: "По названию" },
  { id: "size", label: "По размеру" },
];

const CHECKS: readonly { key: "installedOnly" | "fitsOnly"; name: string; label: string }[] = [
  { key: "installedOnly", name: "installed", label: "Только установленные" },
  { key: "fitsOnly", name: "fits", label: "Подходят для этого компьютера" },
];

// Ctrl+K (Cmd+K on macOS), or the Cyrillic key at K's place, focuses the
// search wherever the focus is.
function isSearchShortcut(event: KeyboardEvent): boolean {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return false;
  const key = event.key.toLowerCase();
  return key === "k" || key === "л" || event.code === "KeyK";
}

function Filters({
  filter,
  setFilter,
  counts,
}: {
  filter: CatalogueFilter;
  setFilter: (next: CatalogueFilter) => void;
  counts: Record<PurposeId | "all", number>;
}) {
  return (
    <div className="ml-filters__purposes" role="group" aria-label="Назначение">
      <button type="button" data-filter-purpose="all" aria-pressed={filter.purpose === null} onClick={() => setFilter({ ...filter, purpose: null })}>
        <span>Все</span> <span className="ml-count">{counts.all}</span>
      </button>
      {PURPOSES.map((purpose) => (
        <button
          key={purpose.id}
          type="button"
          data-filter-purpose={purpose.id}
          aria-pressed={filter.purpose === purpose.id}
          title={purpose.title}
          onClick={() => setFilter({ ...filter, purpose: filter.purpose === purpose.id ? null : purpose.id })}
        >
          <span>{purpose.label}</span> <span className="ml-count">{counts[purpose.id]}</span>
        </button>
      ))}
    </div>
  );
}

export function Catalogue({ state, library, language }: Props) {
  const [filter, setFilter] = useState<CatalogueFilter>(NO_FILTER);
  const [sort, setSort] = useState<CatalogueSort>("catalogue");
  const [layout, setLayout] = useState<"cards" | "list">("cards");
  const [openFamily, setOpenFamily] = useState<string | null>(null);
  const search = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isSearchShortcut(event)) return;
      event.preventDefault();
      setOpenFamily(null);
      search.current?.focus();
      search.current?.select();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const rows = useMemo(() => familyRows(state.families, state.variants), [state.families, state.variants]);
  const counts = useMemo(() => purposeCounts(rows, filter), [rows, filter]);
  const shown = useMemo(() => sortRows(filterRows(rows, filter), sort), [rows, filter, sort]);
  const opened = openFamily === null ? null : (rows.find((row) => row.family.family === openFamily) ?? null);
  const card = (row: FamilyRow) => (
    <FamilyCard
      key={row.family.family}
      row={row}
      library={library}
      offline={state.offline}
      language={language}
      layout={layout}
      onOpen={() => setOpenFamily(row.family.family)}
    />
  );
  const nothingFits = filter.fitsOnly && !rows.some((row) => row.variants.some(fitsMemory));

  return (
    <section className="ml-section ml-catalogue" data-section="catalogue">
      <div className="ml-section__head">
        <h2>Каталог моделей</h2>
        {state.remoteFetchedAt !== null ? (
          <span className="ml-updated" data-updated="">
            {catalogueUpdatedText(state.remoteFetchedAt, Date.now(), language)}
          </span>
        ) : null}
        <button type="button" data-action="refresh-catalogue" disabled={state.refreshing} onClick={() => void library.refresh(true).catch(() => {})}>
          Проверить новые модели сейчас
        </button>
      </div>
      {state.offline ? (
        <p className="ml-offline" role="status" data-offline="">
          Сети нет: размеры взяты из сохранённых данных, скачивание недоступно.
        </p>
      ) : null}
      {opened ? (
        <FamilyPage row={opened} library={library} offline={state.offline} language={language} onBack={() => setOpenFamily(null)} />
      ) : (
        <>
          <div className="ml-filters">
            <Filters filter={filter} setFilter={setFilter} counts={counts} />
            <div className="ml-filters__row">
              <input
                ref={search}
                type="search"
                className="ml-search"
                placeholder="Поиск моделей"
                aria-label="Поиск моделей"
                data-filter="search"
                value={filter.search}
                onChange={(event) => setFilter({ ...filter, search: event.target.value })}
              />
              <select
                aria-label="Возможности"
                data-filter="capability"
                value={filter.capability ?? ""}
                onChange={(event) => setFilter({ ...filter, capability: (event.target.value || null) as CapabilityId | null })}
              >
                <option value="">Все возможности</option>
                {CAPABILITIES.map((capability) => (
                  <option key={capability.id} value={capability.id}>
                    {capability.label}
                  </option>
                ))}
              </select>
              {CHECKS.map((check) => (
                <label key={check.key} className="ml-check">
                  <input
                    type="checkbox"
                    data-filter={check.name}
                    checked={filter[check.key]}
                    onChange={(event) => setFilter({ ...filter, [check.key]: event.target.checked })}
                  />
                  <span>{check.label}</span>
                </label>
              ))}
              <select aria-label="Сортировка" data-filter="sort" value={sort} onChange={(event) => setSort(event.target.value as CatalogueSort)}>
                {SORTS.map((option) => (
                  <option key={option.id} value={option.id}>
                    {option.label}
                  </option>
                ))}
              </select>
              <span className="ml-layout" role="group" aria-label="Вид каталога">
                <button type="button" data-layout="cards" aria-pressed={layout === "cards"} onClick={() => setLayout("cards")}>
                  Карточки
                </button>
                <button type="button" data-layout="list" aria-pressed={layout === "list"} onClick={() => setLayout("list")}>
                  Список
                </button>
              </span>
            </div>
          </div>
          {shown.length === 0 ? (
            <p className="ml-empty" data-empty="catalogue">
              {nothingFits ? "Ни одна модель каталога не помещается в память этого компьютера." : "В каталоге ничего не найдено."}
            </p>
          ) : layout === "cards" && !isFiltered(filter) ? (
            groupByPurpose(shown).map((group) => (
              <div key={group.purpose} className="ml-group" data-group={group.purpose}>
                <h3>{purposeInfo(group.purpose).title}</h3>
                <div className="ml-cards">{group.rows.map(card)}</div>
              </div>
            ))
          ) : (
            <div className={layout === "cards" ? "ml-cards" : "ml-list"} data-catalogue-list="">
              {shown.map(card)}
            </div>
          )}
        </>
      )}
    </section>
  );
}
