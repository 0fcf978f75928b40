// The settings view: a section list and the chosen section. "Основные"
// holds the language, appearance, application icon, first setup and
// notifications; "Приложение" the start, tray, keep-awake and shortcuts.
// The other sections load on demand, each with its own English table.
// Ctrl+B (sent by the workspace as an event) shows or hides the list.
import "./texts";
import { Fragment, lazy, Suspense, useEffect, useState, type ComponentType } from "react";
import { goToStep } from "../../account/state";
import { applyLanguage } from "../../frame/i18n/language";
import { t } from "../../frame/i18n/language";
import { desktopBridge } from "../../frame/bridge/install";
import { currentPlatform } from "../../frame/platform";
import { SETTINGS_LIST_TOGGLE } from "../../frame/work-shell/shortcuts";
import { errorText, toast } from "../../frame/toast";
import { sendTestNotice } from "../../notifications/notices";
import { applyShortcuts, sendDockIcon, setKeepAwake, setNativeSwitch, syncDesktopSettings } from "../native";
import { shortcutChoices, shortcutLabel, type DockIcon, type SettingsRecord } from "../record";
import { updateSettings } from "../store";
import { Row, Switch, useSettings } from "./controls";
import { TikkuRows } from "./TikkuRows";

type Section = string;
type SectionView = ComponentType<{ settings: SettingsRecord }>;

// The group "Локальные модели": [id, label, export of the runtime views].
const localSection = (name: keyof typeof import("../../models/runtime/view")): SectionView =>
  lazy(() => import("../../models/runtime/view").then((m) => ({ default: m[name] as SectionView })));
const LOCAL_SECTIONS: [Section, string, SectionView][] = [
  ["local-models", "Мои модели", localSection("LocalModelsSection")],
  ["loaded-models", "Загруженные модели", localSection("LoadedModelsSection")],
  ["local-api", "API локальной модели", localSection("LocalApiSection")],
  ["model-defaults", "Настройка модели", localSection("ModelDefaultsSection")],
  ["hardware", "Оборудование", localSection("HardwareSection")],
  ["runtime", "Runtime", localSection("RuntimeSection")],
];
const GROUP_TITLES: Record<string, string> = { "local-models": "Локальные модели" };

// [id, label, view]; sections without their own chunk are defined below.
const SECTIONS: [Section, string, SectionView | null][] = [
  ["general", "Основные", null],
  ["application", "Приложение", null],
  ["account", "Аккаунт", lazy(() => import("./account/AccountSection"))],
  ["code", "Код", lazy(() => import("./Code"))],
  ["integrations", "Интеграции", lazy(() => import("./Integrations"))],
  ["personal", "Персонализация и память", lazy(() => import("./Personal"))],
  ["capabilities", "Возможности", lazy(() => import("./Capabilities"))],
  ["models", "Модели", lazy(() => import("../../models/view/ModelsSettings"))],
  ...LOCAL_SECTIONS,
  ["developer", "Разработчик", lazy(() => import("./About"))],
];

const RUSSIAN = "Русский";
const OS_NAMES: Record<string, string> = { linux: "Linux", macos: "macOS", windows: "Windows" };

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
            sendDockIcon(icon);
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
      <TikkuRows settings={settings} />
      <h2>Уведомления</h2>
      <Row
        label="Работа модели"
        note="Уведомления о готовом ответе, ошибке и запросе разрешения, когда Zendrik не в фокусе. Разрешите уведомления Zendrik Desktop в настройках ОС."
      >
        <Switch checked={settings.notifications.responseComplete} onChange={(on) => updateSettings("notifications.responseComplete", on)} />
      </Row>
      <TestNotice />
    </>
  );
}

function TestNotice() {
  const [busy, setBusy] = useState(false);
  const send = async () => {
    setBusy(true);
    try {
      await sendTestNotice();
    } catch (error) {
      toast({ title: "Не удалось отправить уведомление", description: errorText(error), variant: "destructive" });
    } finally {
      setBusy(false);
    }
  };
  return (
    <Row label="Тестовое уведомление" note="Тестовое уведомление со звуком.">
      <button type="button" data-test-notice="" disabled={busy} onClick={() => void send()}>
        {busy ? "Отправка…" : "Отправить"}
      </button>
    </Row>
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
  const [listShown, setListShown] = useState(true);
  useEffect(() => {
    void syncDesktopSettings();
  }, []);
  useEffect(() => {
    const toggle = () => setListShown((shown) => !shown);
    window.addEventListener(SETTINGS_LIST_TOGGLE, toggle);
    return () => window.removeEventListener(SETTINGS_LIST_TOGGLE, toggle);
  }, []);
  const View = SECTIONS.find(([id]) => id === section)?.[2] ?? null;
  return (
    <div className="settings-view" data-list={listShown ? "shown" : "hidden"}>
      {listShown ? (
        <nav className="settings-view__sections" aria-label="Разделы настроек">
          {SECTIONS.map(([id, label]) => (
            <Fragment key={id}>
              {GROUP_TITLES[id] ? <h3 className="settings-view__group">{GROUP_TITLES[id]}</h3> : null}
              <button type="button" data-section={id} aria-current={section === id ? "page" : undefined} onClick={() => setSection(id)}>
                {label}
              </button>
            </Fragment>
          ))}
        </nav>
      ) : null}
      <div className="settings-view__section" data-section={section}>
        {section === "general" ? (
          <General settings={settings} />
        ) : section === "application" ? (
          <Application settings={settings} />
        ) : View ? (
          <Suspense fallback={<p role="status">Загрузка…</p>}>
            <View settings={settings} />
          </Suspense>
        ) : null}
      </div>
    </div>
  );
}
