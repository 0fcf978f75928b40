// "Разработчик" → "О приложении": the application's version (from the
// shell's app plug-in), and buttons that open the log folder and the data
// folder in the file manager.
import { registerTranslations } from "../../frame/i18n/translate";
import { useEffect, useState } from "react";
import { desktopBridge } from "../../frame/bridge/install";
import { invokeCommand } from "../../frame/invoke";
import { errorText, toast } from "../../frame/toast";
import type { SettingsRecord } from "../record";
import { Row } from "./controls";

registerTranslations({
  "Разработчик": "Developer",
  "О приложении": "About",
  "Версия приложения": "Application version",
  "Логи приложения": "Application logs",
  "Открыть папку с диагностикой Zendrik Desktop.": "Open the folder with Zendrik Desktop diagnostics.",
  "Папка данных": "Data folder",
  "Где Zendrik хранит чаты, заметки и настройки на этом устройстве.": "Where Zendrik keeps chats, notes and settings on this device.",
  "Открыть": "Open",
  "Не удалось открыть папку": "Could not open the folder",
  "Недоступно вне установленного приложения": "Not available outside the installed application",
});

function useVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invokeCommand<string>("plugin:app|version")
      .then((value) => live && setVersion(typeof value === "string" ? value : null))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  return version;
}

function OpenButton({ call }: { call: "openLogs" | "openDataFolder" }) {
  const open = async () => {
    try {
      const bridge = desktopBridge();
      if (!bridge) throw new Error("Недоступно вне установленного приложения");
      await bridge[call]();
    } catch (error) {
      toast({ title: "Не удалось открыть папку", description: errorText(error), variant: "destructive" });
    }
  };
  return (
    <button type="button" data-open={call} onClick={() => void open()}>
      Открыть
    </button>
  );
}

export default function About(_props: { settings: SettingsRecord }) {
  const version = useVersion();
  return (
    <>
      <h2>О приложении</h2>
      <Row label="Версия приложения">
        <output data-no-translate data-version="">
          {version === null ? "—" : `v${version}`}
        </output>
      </Row>
      <Row label="Логи приложения" note="Открыть папку с диагностикой Zendrik Desktop.">
        <OpenButton call="openLogs" />
      </Row>
      <Row label="Папка данных" note="Где Zendrik хранит чаты, заметки и настройки на этом устройстве.">
        <OpenButton call="openDataFolder" />
      </Row>
    </>
  );
}
