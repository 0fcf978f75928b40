// The settings view: a section list and the chosen section. "Основные"
// holds the language, appearance, application icon, first setup and
// notifications; "Приложение" the start, tray, keep-awake and shortcuts.
import "./texts";
import { lazy, Suspense, useEffect, useId, useState, type ReactNode } from "react";
import { goToStep } from "../../account/state";
import { applyLanguage } from "../../frame/i18n/language";
import { t } from "../../frame/i18n/language";
import { desktopBridge } from "../../frame/bridge/install";
import { currentPlatform } from "../../frame/platform";
import { shortcutChoices, shortcutLabel, type DockIcon, type SettingsRecord } from "../record";
import { readSettings, subscribeSettings, updateSettings } from "../store";
import { applyShortcuts, setKeepAwake, setNativeSwitch, syncDesktopSettings } from "./native";

const SECTIONS = [
  ["general", "Основные"],
  ["application", "Приложение"],
  ["account", "Аккаунт"],
] as const;
type Section = (typeof SECTIONS)[number][0];

// Sections loaded on demand, each with its own English table.
const AccountSection = lazy(() => import("./account/AccountSection"));

const RUSSIAN = "Русский";
const OS_NAMES: Record<string, string> = { linux: "Linux", macos: "macOS", windows: "Windows" };

function useSettings(): SettingsRecord {
  const [settings, setSettings] = useState(readSettings);
  useEffect(() => subscribeSettings(setSettings), []);
  return settings;
}

function Row(props: { label: string; note?: string; children: ReactNode; after?: ReactNode }) {
  const id = useId();
  return (
    <div className="settings-row" data-label={props.label}>
      <div className="settings-row__text">
        <label htmlFor={id}>{props.label}</label>
        {props.note ? <small>{props.note}</small> : null}
        {props.after}
      </div>
      <div className="settings-row__control" id={`${id}-box`}>
        {wireId(props.children, id)}
      </div>
    </div>
  );
}

// The row's first control takes the label's id.
function wireId(children: ReactNode, id: string): ReactNode {
  if (children && typeof children === "object" && "props" in children) {
    const element = children as React.ReactElement<{ id?: string }>;
    return { ...element, props: { ...element.props, id } };
  }
  return children;
}

function Switch(props: { checked: boolean; disabled?: boolean; onChange: (on: boolean) => void; id?: string }) {
  return (
    <input
      id={props.id}
      type="checkbox"
      role="switch"
      checked={props.checked}
      disabled={props.disabled}
      onChange={(e) => props.onChange(e.target.checked)}
    />
  );
}

function General({ settings }: { settings: SettingsRecord }) {
  return (
    <>
      <h2>Предпочтения</h2>
      <Row label="Язык" note="Переключает язык интерфейса Zendrik Desktop.">
        <select value={settings.general.language} onChange={(e) => applyLanguage(e.target.value === "en" ? "en" : "ru", true)}>
          {/* Each language is named in itself. */}
          <option value="ru" data-no-translate>
            {RUSSIAN}
          </option>
          <option value="en">English</option>
        </select>
      </Row>
      <Row label="Внешний вид" note="В режиме «Авто» оформление меняется вместе с темой системы.">
        <select value={settings.appearance} onChange={(e) => updateSettings("appearance", e.target.value)}>
          <option value="system">Авто</option>
          <option value="light">Светлая</option>
          <option value="dark">Темная</option>
        </select>
      </Row>
      <Row label="Значок приложения" note="Выберите значок, который приложение будет использовать в Dock">
        <select
          value={settings.dockIcon}
          onChange={(e) => {
            const icon = e.target.value as DockIcon;
            updateSettings("dockIcon", icon);
            void Promise.resolve(desktopBridge()?.setDockIcon(icon)).catch(() => {});
          }}
        >
          <option value="default">Zendrik</option>
          <option value="tikku">Tikku</option>
          <option value="kavorent">Kavorent</option>
        </select>
      </Row>
      <Row label="Первая настройка" note="Оформление, профиль, первая модель, быстрый доступ и память — по шагам, как после входа.">
        <button type="button" onClick={() => goToStep("setup")}>
          Пройти снова
        </button>
      </Row>
      <h2>Уведомления</h2>
      <Row
        label="Работа модели"
        note="Уведомления о готовом ответе, ошибке и запросе разрешения, когда Zendrik не в фокусе. Разрешите уведомления Zendrik Desktop в настройках ОС."
      >
        <Switch checked={settings.notifications.responseComplete} onChange={(on) => updateSettings("notifications.responseComplete", on)} />
      </Row>
    </>
  );
}

function Application({ settings }: { settings: SettingsRecord }) {
  const platform = currentPlatform();
  const os = OS_NAMES[platform];
  const [keepAwakeBusy, setKeepAwakeBusy] = useState(false);
  const [shortcutError, setShortcutError] = useState<{ which: string; text: string } | null>(null);
  const hasKeepAwake = typeof desktopBridge()?.setKeepAwake === "function";
  const { quickAccessShortcut: quick, voiceShortcut: voice } = settings.desktop;
  const mac = platform === "macos";

  const choose = async (which: "quick" | "voice", value: string) => {
    setShortcutError(null);
    const text = which === "quick" ? await applyShortcuts(value, voice) : await applyShortcuts(quick, value);
    if (text) setShortcutError({ which, text });
  };

  return (
    <>
      <h2>Запуск</h2>
      <Row label="Запуск при входе" note={t("Автоматически запускать Zendrik Desktop после входа в {os}.", { os: os ?? t("систему") })}>
        <Switch checked={settings.desktop.launchAtLogin} onChange={(on) => void setNativeSwitch("desktop.launchAtLogin", on, "setLaunchAtLogin")} />
      </Row>
      <Row label={mac ? "Строка меню" : "Системный трей"} note={t("Показывать Zendrik в области уведомлений {os}.", { os: os ?? t("систему") })}>
        <Switch checked={settings.desktop.menuBar} onChange={(on) => void setNativeSwitch("desktop.menuBar", on, "setMenuBar")} />
      </Row>
      <Row
        label={t("Не переводить {os} в сон", { os: os ?? t("компьютер") })}
        note="Не давать компьютеру автоматически засыпать, пока Zendrik открыт. Экран может выключаться."
      >
        <Switch
          checked={settings.desktop.keepAwake}
          disabled={keepAwakeBusy || !hasKeepAwake}
          onChange={(on) => {
            setKeepAwakeBusy(true);
            void setKeepAwake(on).finally(() => setKeepAwakeBusy(false));
          }}
        />
      </Row>
      <h2>Горячие клавиши</h2>
      <Row label="Настройки" note="Открывает эту страницу из любого места приложения.">
        <kbd data-no-translate>{shortcutLabel("CommandOrControl+,", mac)}</kbd>
      </Row>
      {(
        [
          ["quick", "Быстрый доступ", "Открывать окно Zendrik Desktop из любого места на рабочем столе.", quick, voice],
          ["voice", "Голосовой ввод", "Горячая клавиша для диктовки сообщения в чат.", voice, quick],
        ] as const
      ).map(([which, label, note, value, other]) => (
        <Row
          key={which}
          label={label}
          note={note}
          after={
            shortcutError?.which === which ? (
              <p className="form-error" role="alert">
                {shortcutError.text}
              </p>
            ) : null
          }
        >
          <select value={value} data-shortcut={which} onChange={(e) => void choose(which, e.target.value)}>
            {shortcutChoices(other).map((choice) => (
              <option key={choice} value={choice}>
                {shortcutLabel(choice, mac)}
              </option>
            ))}
          </select>
        </Row>
      ))}
    </>
  );
}

export default function SettingsView() {
  const settings = useSettings();
  const [section, setSection] = useState<Section>("general");
  useEffect(() => {
    void syncDesktopSettings();
  }, []);
  return (
    <div className="settings-view">
      <nav className="settings-view__sections" aria-label="Разделы настроек">
        {SECTIONS.map(([id, label]) => (
          <button key={id} type="button" data-section={id} aria-current={section === id ? "page" : undefined} onClick={() => setSection(id)}>
            {label}
          </button>
        ))}
      </nav>
      <div className="settings-view__section" data-section={section}>
        {section === "account" ? (
          <Suspense fallback={null}>
            <AccountSection />
          </Suspense>
        ) : section === "general" ? (
          <General settings={settings} />
        ) : (
          <Application settings={settings} />
        )}
      </div>
    </div>
  );
}
