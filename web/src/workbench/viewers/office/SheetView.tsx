// The spreadsheet view: the workbook read by the bounded reader (or the
// stored cells an attachment carries), shown as sheet tabs over a grid
// window of 100 rows by 30 columns.
import { useEffect, useMemo, useState } from "react";
import type { ExtractionResult } from "../../reader/types";
import type { ViewerProps } from "../types";
import { buildWorkbook, cellKey, columnLetters, type SheetModel } from "./workbook";
import "../document-texts";
import "../documents.css";
import { errorSentence } from "../../../frame/errors/shown";

export const WINDOW_ROWS = 100;
export const WINDOW_COLUMNS = 30;

const SHOWN = new Set(["ok", "partial", "no_extractable_text"]);

type State = { phase: "loading" } | { phase: "done"; result: ExtractionResult };

function failureText(result: ExtractionResult): string {
  const why = result.status === "encrypted" ? "Файл защищён паролем." : result.limitations.join(" ");
  return "Не удалось прочитать документ." + (why ? " " + why : "");
}

export default function SheetView({ file }: ViewerProps) {
  const [state, setState] = useState<State>({ phase: "loading" });

  useEffect(() => {
    if (file.stored) {
      setState({ phase: "done", result: file.stored });
      return;
    }
    const controller = new AbortController();
    setState({ phase: "loading" });
    void (async () => {
      const reader = await import("../../reader/index");
      const result = await reader.extractDocument(file.bytes ?? new Uint8Array(), file.name, {
        signal: controller.signal,
      });
      if (!controller.signal.aborted) setState({ phase: "done", result });
    })().catch((error: unknown) => {
      if (controller.signal.aborted) return;
      const text = errorSentence(error);
      setState({
        phase: "done",
        result: { name: file.name, format: "", status: "unavailable", fingerprint: null, blocks: [], metadata: {}, limitations: [text] },
      });
    });
    return () => controller.abort();
  }, [file.bytes, file.stored, file.name]);

  if (state.phase === "loading") return <div className="doc-view__status">Открываю таблицу…</div>;
  const { result } = state;
  if (!SHOWN.has(result.status)) {
    return (
      <div className="doc-view__status doc-view__status--error" role="alert">
        {failureText(result)}
      </div>
    );
  }
  return <Workbook result={result} partial={result.status === "partial" && !file.stored} />;
}

function Workbook({ result, partial }: { result: ExtractionResult; partial: boolean }) {
  const sheets = useMemo(() => buildWorkbook(result), [result]);
  const [active, setActive] = useState(0);
  const sheet = sheets[Math.min(active, sheets.length - 1)];
  return (
    <div className="sheet-view">
      {partial && <div className="doc-view__note">Показана часть документа: файл превышает пределы просмотра.</div>}
      {sheet ? (
        <>
          <div className="sheet-view__tabs" role="tablist" aria-label="Листы книги">
            {sheets.map((s, i) => (
              <button
                key={s.name}
                type="button"
                role="tab"
                aria-selected={s === sheet}
                className="sheet-view__tab"
                data-no-translate=""
                onClick={() => setActive(i)}
              >
                {s.name}
              </button>
            ))}
          </div>
          {/* A new sheet starts at the top left. */}
          <SheetGrid key={sheet.name} sheet={sheet} />
        </>
      ) : (
        <div className="doc-view__status">В таблице нет видимых листов.</div>
      )}
      <div className="doc-view__note">Формулы и макросы не выполняются. Для формул показаны сохранённые значения.</div>
    </div>
  );
}

function SheetGrid({ sheet }: { sheet: SheetModel }) {
  const [top, setTop] = useState(0);
  const [left, setLeft] = useState(0);
  const lastRow = Math.min(sheet.rows, top + WINDOW_ROWS);
  const lastColumn = Math.min(sheet.columns, left + WINDOW_COLUMNS);
  const rows = Array.from({ length: Math.max(0, lastRow - top) }, (_, i) => top + i + 1);
  const columns = Array.from({ length: Math.max(0, lastColumn - left) }, (_, i) => left + i + 1);
  if (sheet.rows === 0) return <div className="doc-view__status">В листе нет ячеек.</div>;
  return (
    <>
      <div className="sheet-view__paging">
        <button type="button" disabled={top === 0} onClick={() => setTop(Math.max(0, top - WINDOW_ROWS))}>
          Предыдущие строки
        </button>
        <span className="sheet-view__range">
          Строки {top + 1}–{lastRow} из {sheet.rows}
        </span>
        <button type="button" disabled={lastRow >= sheet.rows} onClick={() => setTop(top + WINDOW_ROWS)}>
          Следующие строки
        </button>
        {sheet.columns > WINDOW_COLUMNS && (
          <>
            <button type="button" disabled={left === 0} onClick={() => setLeft(Math.max(0, left - WINDOW_COLUMNS))}>
              Предыдущие столбцы
            </button>
            <span className="sheet-view__range" data-no-translate="">
              {columnLetters(left + 1)}–{columnLetters(lastColumn)}
            </span>
            <button type="button" disabled={lastColumn >= sheet.columns} onClick={() => setLeft(left + WINDOW_COLUMNS)}>
              Следующие столбцы
            </button>
          </>
        )}
      </div>
      <div className="sheet-view__scroll">
        <table className="sheet-view__grid">
          <thead>
            <tr>
              <th className="sheet-view__corner" />
              {columns.map((c) => (
                <th key={c} scope="col">
                  {columnLetters(c)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r}>
                <th scope="row">{r}</th>
                {columns.map((c) => {
                  const cell = sheet.cells.get(cellKey(r, c));
                  if (!cell) return <td key={c} />;
                  return (
                    <td
                      key={c}
                      title={cell.text}
                      data-no-translate=""
                      data-formula={cell.formula ? "" : undefined}
                      className={cell.formula ? "sheet-view__formula" : undefined}
                    >
                      {cell.value}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </>
  );
}
