// The line under the setup's pages that follows the first model download:
// the runtime's start, the progress, the end or the error. Each text is
// an element of its own, so that the page's translator finds it in its table.
import type { ReactNode } from "react";
import type { SetupDownloadView } from "./model-download";

export function DownloadStatus(props: { title: string; view: SetupDownloadView }) {
  const { view } = props;
  let text: ReactNode;
  if (view.phase === "starting") text = <span>Запускаем runtime…</span>;
  else if (view.phase === "done") text = <span>Скачана и готова к работе</span>;
  else if (view.phase === "failed") {
    text = (
      <>
        <span>{view.error}</span>
        <span> Повторите в разделе «Модели».</span>
      </>
    );
  } else {
    text = (
      <>
        <span>Скачивается</span>
        {view.percent !== null ? <span>{` · ${view.percent}%`}</span> : null}
        <span> — продолжится в фоне</span>
      </>
    );
  }
  return (
    <p className="setup-hint setup__download" role="status" data-phase={view.phase}>
      <strong data-no-translate>{props.title}</strong> {text}
    </p>
  );
}
