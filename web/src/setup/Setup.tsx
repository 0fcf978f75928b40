// The first-run setup: nine pages that fill the first settings. "Продолжить"
// or Enter (by the rule of `enterAdvances`) moves on, "Назад" back, and
// "Пропустить настройку" closes setup from any page; both the last page and
// skipping record the account as set up and open the workspace.
import "./texts";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { accountRequest } from "../account/requests";
import { accountState, finishSetup } from "../account/state";
import { platformName } from "../account/Welcome";
import { desktopBridge } from "../frame/bridge/install";
import { trackEvent } from "../frame/events";
import { currentPlatform } from "../frame/platform";
import { shortcutLabel, type Json } from "../settings/record";
import { readSettings, subscribeSettings, updateSettings } from "../settings/store";
import { registerSetupSource } from "../models/service";
import { SetupSceneSlot } from "../tikku/scenes/SetupSceneSlot";
import { defaultModelChoice, gatherModelChoices, LATER_CHOICE, modelPageLead, type ModelChoice } from "./model-choices";
import { DownloadStatus } from "./DownloadStatus";
import { startSetupDownload, type SetupDownload, type SetupDownloadView } from "./model-download";
import { loadRecommender, SETUP_DOWNLOAD_DEPS } from "./model-runtime";
import { registerRecommendedSource } from "./recommended-models";
import { enterAdvances, PAGE_TEXTS, proposedName, SETUP_PAGES, SOURCES, THEMES, USES, WORK_CHOICES } from "./pages";

// Local servers that already hold models are offered first, then the
// catalogue models the library recommends for this computer.
registerSetupSource();
registerRecommendedSource(loadRecommender);

function useSettings() {
  const [settings, setSettings] = useState(readSettings);
  useEffect(() => subscribeSettings(setSettings), []);
  return settings;
}

function Toggle(props: { label: string; note?: string; checked: boolean; disabled?: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="setup-toggle">
      <input
        type="checkbox"
        role="switch"
        checked={props.checked}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.checked)}
      />
      <span>
        <strong>{props.label}</strong>
        {props.note ? <small>{props.note}</small> : null}
      </span>
    </label>
  );
}

function Choice(props: { name: string; label: string; note?: string; value?: string; checked: boolean; onPick: () => void; first?: boolean }) {
  return (
    <label className="setup-choice">
      <input
        type="radio"
        name={props.name}
        value={props.value}
        checked={props.checked}
        onChange={props.onPick}
        data-first={props.first ? "" : undefined}
      />
      <span>
        {props.label}
        {props.note ? <small>{props.note}</small> : null}
      </span>
    </label>
  );
}

// A native setting: written at once, then the shell's answer stored; a
// failed call sets it back.
async function setNative(path: string, on: boolean, call: "setLaunchAtLogin" | "setMenuBar"): Promise<void> {
  updateSettings(path, on);
  try {
    const answer = await desktopBridge()?.[call](on);
    updateSettings(path, typeof answer === "boolean" ? answer : on);
  } catch {
    updateSettings(path, !on);
  }
}

const TRAY_LABELS: Record<string, string> = { macos: "Значок в строке меню", windows: "Значок на панели задач" };

export default function Setup() {
  const settings = useSettings();
  const [index, setIndex] = useState(0);
  const [name, setName] = useState(() => proposedName(accountState().user));
  const savedName = useRef(proposedName(accountState().user));
  const [choices, setChoices] = useState<ModelChoice[]>([]);
  const [model, setModel] = useState<string>(LATER_CHOICE);
  const [source, setSource] = useState<string>("");
  // The download started from the model page, and what it shows.
  const flow = useRef<SetupDownload | null>(null);
  const [download, setDownload] = useState<{ choice: ModelChoice; view: SetupDownloadView } | null>(null);
  const gatheredFor = useRef<string | null>(null);
  const body = useRef<HTMLDivElement>(null);
  const page = SETUP_PAGES[index];

  useEffect(() => {
    trackEvent("setup_step", { step: page, index });
    // The page's first control takes the focus.
    // A page without controls (the last one) focuses its main button.
    const first =
      body.current?.querySelector<HTMLElement>("input:checked, input, button") ??
      body.current?.parentElement?.querySelector<HTMLElement>(".setup__actions .button--primary");
    first?.focus();
  }, [page, index]);

  // The choices follow the uses picked on the page before: gathered when
  // the model page shows, again when the uses changed since.
  const usesKey = settings.profile.uses.join(",");
  useEffect(() => {
    if (page !== "model" || gatheredFor.current === usesKey) return;
    const controller = new AbortController();
    void gatherModelChoices({ uses: readSettings().profile.uses }, controller.signal).then((found) => {
      if (controller.signal.aborted) return;
      gatheredFor.current = usesKey;
      setChoices(found);
      // A download started from this page stays chosen while it is offered.
      setModel((current) =>
        current === flow.current?.variantId && found.some((c) => c.id === current) ? current : defaultModelChoice(found),
      );
    });
    return () => controller.abort();
  }, [page, usesKey]);

  // Another choice cancels the download started from this page.
  useEffect(() => {
    const started = flow.current;
    if (!started || started.variantId === model) return;
    flow.current = null;
    setDownload(null);
    started.cancel().catch((error: unknown) => console.warn("model download cancel failed", error));
  }, [model]);

  // Closing the setup stops the runtime wait; a download goes on.
  useEffect(() => () => flow.current?.detach(), []);

  function summary(): Record<string, string | number | boolean | null> {
    const s = readSettings();
    return {
      theme: s.appearance,
      uses: s.profile.uses.join(","),
      work: s.profile.work,
      cloud: s.capabilities.networkAccess,
      model: model === LATER_CHOICE ? "later" : model.startsWith("local:") ? "local" : "download",
      model_family: download?.choice.family ?? null,
      launch_at_login: s.desktop.launchAtLogin,
      menu_bar: s.desktop.menuBar,
      memory_generate: s.memory.generate,
      memory_search: s.memory.searchChats,
      sync: s.sync.notes && s.sync.draw,
      source,
    };
  }

  function leave(from: string) {
    if (from !== "profile") return;
    const typed = name.trim();
    if (typed === "" || typed === savedName.current) return;
    savedName.current = typed;
    // A failed save leaves the page usable.
    accountRequest("PUT", "profile", { preferred_name: typed }).catch(() => {});
  }

  function next() {
    leave(page);
    const chosen = choices.find((c) => c.id === model);
    if (page === "model" && chosen?.kind === "recommended" && flow.current?.variantId !== chosen.id) {
      flow.current = startSetupDownload(chosen.id, SETUP_DOWNLOAD_DEPS, (view) => setDownload({ choice: chosen, view }));
    }
    if (page === "done") {
      trackEvent("setup_done", summary());
      finishSetup();
      return;
    }
    setIndex((i) => Math.min(i + 1, SETUP_PAGES.length - 1));
  }

  function back() {
    leave(page);
    setIndex((i) => Math.max(i - 1, 0));
  }

  function skip() {
    leave(page);
    trackEvent("setup_closed", { step: page, ...summary() });
    finishSetup();
  }

  const onKeyDown = (event: React.KeyboardEvent<HTMLElement>) => {
    if (!enterAdvances(event.nativeEvent)) return;
    event.preventDefault();
    next();
  };

  const set = (path: string, value: Json) => updateSettings(path, value);
  const uses = settings.profile.uses;
  const platform = currentPlatform();
  let content: ReactNode = null;
  let lead = PAGE_TEXTS[page].lead;

  if (page === "theme") {
    content = (
      <div className="setup-grid" role="radiogroup">
        {THEMES.map(([value, label]) => (
          <Choice key={value} name="theme" label={label} checked={settings.appearance === value} onPick={() => set("appearance", value)} />
        ))}
      </div>
    );
  } else if (page === "profile") {
    const user = accountState().user;
    const letter = (name.trim() || (typeof user?.name === "string" ? user.name : "")).charAt(0).toUpperCase() || "O";
    content = (
      <div className="setup-profile">
        {typeof user?.avatarUrl === "string" ? (
          <img className="setup-profile__avatar" src={user.avatarUrl} alt="" />
        ) : (
          <span className="setup-profile__avatar" aria-hidden="true">
            {letter}
          </span>
        )}
        <label className="form-field">
          <span>Имя</span>
          <input value={name} onChange={(e) => setName(e.target.value)} autoComplete="given-name" />
        </label>
      </div>
    );
  } else if (page === "work") {
    content = (
      <>
        <div className="setup-grid" role="radiogroup">
          {WORK_CHOICES.map((work) => (
            <Choice key={work} name="work" label={work} checked={settings.profile.work === work} onPick={() => set("profile.work", work)} />
          ))}
        </div>
        <fieldset className="setup-fieldset">
          <legend>Где работают модели</legend>
          <Choice
            name="network"
            label="Только на компьютере"
            checked={!settings.capabilities.networkAccess}
            onPick={() => set("capabilities.networkAccess", false)}
          />
          <Choice
            name="network"
            label="Компьютер и облако"
            checked={settings.capabilities.networkAccess}
            onPick={() => set("capabilities.networkAccess", true)}
          />
        </fieldset>
      </>
    );
  } else if (page === "uses") {
    content = (
      <div className="setup-grid">
        {USES.map(([id, label]) => (
          <Toggle
            key={id}
            label={label}
            checked={uses.includes(id)}
            onChange={(on) => set("profile.uses", on ? [...uses.filter((u) => u !== id), id] : uses.filter((u) => u !== id))}
          />
        ))}
      </div>
    );
  } else if (page === "model") {
    lead = modelPageLead(choices, uses, platformName());
    content = (
      <div className="setup-list" role="radiogroup">
        {choices.map((choice) => (
          <Choice
            key={choice.id}
            name="model"
            label={choice.title}
            note={choice.detail}
            value={choice.id}
            checked={model === choice.id}
            onPick={() => setModel(choice.id)}
          />
        ))}
        <Choice
          name="model"
          label="Выберу позже"
          note="Каталог моделей или облачный провайдер в настройках"
          checked={model === LATER_CHOICE}
          onPick={() => setModel(LATER_CHOICE)}
        />
        <p className="setup-hint">В разделе «Модели» — весь каталог</p>
      </div>
    );
  } else if (page === "shortcut") {
    const keys = shortcutLabel(settings.desktop.quickAccessShortcut, platform === "macos");
    content = (
      <>
        <p className="setup-keys">
          {keys.split("+").map((key) => (
            <kbd key={key} data-no-translate>
              {key}
            </kbd>
          ))}
        </p>
        <p className="setup-hint">Сочетание меняется в Настройках → Общие</p>
        <Toggle
          label="Открывать при входе в систему"
          checked={settings.desktop.launchAtLogin}
          onChange={(on) => void setNative("desktop.launchAtLogin", on, "setLaunchAtLogin")}
        />
        <Toggle
          label={TRAY_LABELS[platform] ?? "Значок в трее"}
          note="Быстрый доступ и состояние моделей"
          checked={settings.desktop.menuBar}
          onChange={(on) => void setNative("desktop.menuBar", on, "setMenuBar")}
        />
      </>
    );
  } else if (page === "memory") {
    content = (
      <>
        <Toggle
          label="Создавать память из чатов"
          note="Запоминать важное о вас и учитывать это в новых чатах"
          checked={settings.memory.generate}
          onChange={(on) => set("memory.generate", on)}
        />
        <Toggle
          label="Искать в прошлых чатах"
          note="Находить нужное в старых чатах, заметках и досках"
          checked={settings.memory.searchChats}
          disabled={!settings.capabilities.chatMemory}
          onChange={(on) => set("memory.searchChats", on)}
        />
        <Toggle
          label="Синхронизировать Notes и Draw"
          note="Заметки и доски станут доступны на сайте Zendrik."
          checked={settings.sync.notes && settings.sync.draw}
          onChange={(on) => {
            set("sync.notes", on);
            set("sync.draw", on);
          }}
        />
        <p className="setup-hint">
          Zendrik отправляет анонимную статистику использования — без переписки и файлов. Отключается режимом «Только на этом
          устройстве» в настройках.
        </p>
      </>
    );
  } else if (page === "source") {
    content = (
      <div className="setup-grid" role="radiogroup">
        {SOURCES.map(([id, label]) => (
          <Choice key={id} name="source" label={label} checked={source === id} onPick={() => setSource(id)} />
        ))}
      </div>
    );
  } else {
    content = (
      <div className="setup-done__mark" aria-hidden="true">
        Z
      </div>
    );
  }

  const downloading = page === "model" && download?.choice.id !== model && choices.some((c) => c.id === model && c.kind === "recommended");
  const size = choices.find((c) => c.id === model)?.sizeBytes;
  const nextLabel =
    page === "done" ? "Открыть Zendrik" : downloading ? (size ? `Скачать · ${(size / 1e9).toFixed(1)} ГБ` : "Скачать") : "Продолжить";

  return (
    <main className="setup" data-page={page} onKeyDown={onKeyDown}>
      <aside className="setup__side">
        <SetupSceneSlot settings={settings} />
        <p>Ваш ИИ —</p>
        <p>на вашем компьютере</p>
        <small>Агенты, модели, заметки и доски работают локально. Облако — только когда вы разрешите.</small>
      </aside>
      <section className="setup__page" aria-labelledby="setup-title">
        <button type="button" className="setup__skip" onClick={skip}>
          Пропустить настройку
        </button>
        <ol className="setup__progress" aria-hidden="true">
          {SETUP_PAGES.map((p, i) => (
            <li key={p} data-done={i <= index ? "" : undefined} />
          ))}
        </ol>
        <h1 id="setup-title">{PAGE_TEXTS[page].title}</h1>
        {lead ? <p className="setup__lead">{lead}</p> : null}
        <div className="setup__body" ref={body}>
          {content}
        </div>
        {download ? <DownloadStatus title={download.choice.title} view={download.view} /> : null}
        <div className="setup__actions">
          {index > 0 ? (
            <button type="button" onClick={back}>
              Назад
            </button>
          ) : null}
          <button type="button" className="button button--primary" onClick={next}>
            {nextLabel}
          </button>
        </div>
      </section>
    </main>
  );
}
