// The what's-new dialog: the release's cover, the product mark, "Update ·
// v{version}", the title, the date and the highlights of the current
// language, and the "all changes" view of every release. It holds texts of
// both languages, so it is kept out of the page translation and picks its
// own language.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { currentLanguage, subscribeLanguage } from "../i18n/language";
import { textFor } from "../i18n/translate";
import { coverOf, dialogPoints, formatReleaseDate, RELEASES, type Release } from "./releases";
import { WHATS_NEW_TEXTS as T } from "./texts";

export interface ReleaseDialogProps {
  release: Release;
  onClose(): void;
}

export function ReleaseDialog({ release, onClose }: ReleaseDialogProps) {
  const language = useSyncExternalStore(subscribeLanguage, currentLanguage);
  const say = (text: string) => textFor(language, text);
  const [view, setView] = useState<"release" | "all">("release");
  const box = useRef<HTMLDivElement | null>(null);
  const cover = coverOf(release);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      onClose();
    };
    document.addEventListener("keydown", onKey);
    box.current?.focus();
    return () => document.removeEventListener("keydown", onKey);
  }, [onClose]);

  return (
    <div
      className="whats-new__backdrop"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={box}
        className="whats-new"
        role="dialog"
        aria-modal="true"
        aria-label={say(T.dialog)}
        data-no-translate=""
        data-tone={cover.tone}
        tabIndex={-1}
      >
        {view === "release" ? (
          <>
            <div className="whats-new__cover" style={{ backgroundImage: `url("/assets/${cover.name}.jpg")` }}>
              <span className="whats-new__mark">
                <span className="whats-new__logo" aria-hidden="true">
                  Z
                </span>
                Zendrik
              </span>
              <span className="whats-new__update">
                {say(T.update)} · v{release.version}
              </span>
            </div>
            <div className="whats-new__body">
              <h2 className="whats-new__title">{say(T.title)}</h2>
              <p className="whats-new__date">{formatReleaseDate(release.date, language)}</p>
              <ul className="whats-new__points">
                {dialogPoints(release, language).map(([title, text]) => (
                  <li key={title}>
                    <strong>{title}</strong>
                    {text ? ` ${text}` : null}
                  </li>
                ))}
              </ul>
              <div className="whats-new__actions">
                <button type="button" onClick={() => setView("all")}>
                  {say(T.allChanges)}
                </button>
                <button type="button" className="whats-new__primary" onClick={onClose}>
                  {say(T.close)}
                </button>
              </div>
            </div>
          </>
        ) : (
          <div className="whats-new__body whats-new__all">
            <h2 className="whats-new__title">{say(T.allChanges)}</h2>
            {RELEASES.map((entry) => (
              <section key={entry.version} className="whats-new__release">
                <h3>
                  v{entry.version}
                  {entry.version === release.version ? <span className="whats-new__this">{say(T.thisVersion)}</span> : null}
                </h3>
                <p className="whats-new__date">{formatReleaseDate(entry.date, language)}</p>
                <ul>
                  {entry[language].map((line) => (
                    <li key={line}>{line}</li>
                  ))}
                </ul>
              </section>
            ))}
            <div className="whats-new__actions">
              <button type="button" onClick={() => setView("release")}>
                {say(T.back)}
              </button>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
