// "Возможности": the data and capability switches. Sending Design changes
// on reconnect is available only while Design sync is on.
import { registerTranslations } from "../../frame/i18n/translate";
import type { SettingsRecord } from "../record";
import { updateSettings } from "../store";
import { Row, Switch } from "./controls";

registerTranslations({
  "Возможности": "Capabilities",
  "Сохранять историю чатов": "Keep chat history",
  "Облачные модели": "Cloud models",
  "Данные": "Data",
  "Рабочие чаты, заметки и параметры runtime остаются на устройстве, пока вы не подключили серверную синхронизацию.":
    "Work chats, notes and runtime options stay on the device until you connect server sync.",
  "Только на этом устройстве": "Only on this device",
  "Синхронизация Notes": "Notes sync",
  "Синхронизация Draw": "Draw sync",
  "Синхронизация Design": "Design sync",
  "Отправлять изменения Design при подключении": "Send Design changes on connecting",
});

type Entry = [label: string, path: string, on: boolean, disabled?: boolean];

function Switches({ entries }: { entries: Entry[] }) {
  return (
    <>
      {entries.map(([label, path, on, disabled]) => (
        <Row key={path} label={label}>
          <Switch checked={on} disabled={disabled} onChange={(value) => updateSettings(path, value)} />
        </Row>
      ))}
    </>
  );
}

export default function Capabilities({ settings: s }: { settings: SettingsRecord }) {
  return (
    <>
      <h2>Возможности</h2>
      <Switches
        entries={[
          ["Сохранять историю чатов", "capabilities.chatMemory", s.capabilities.chatMemory],
          ["Облачные модели", "capabilities.networkAccess", s.capabilities.networkAccess],
        ]}
      />
      <h2>Данные</h2>
      <p className="settings-lead">
        Рабочие чаты, заметки и параметры runtime остаются на устройстве, пока вы не подключили серверную синхронизацию.
      </p>
      <Switches
        entries={[
          ["Только на этом устройстве", "privacy.localStorageOnly", s.privacy.localStorageOnly],
          ["Синхронизация Notes", "sync.notes", s.sync.notes],
          ["Синхронизация Draw", "sync.draw", s.sync.draw],
          ["Синхронизация Design", "design.syncEnabled", s.design.syncEnabled],
          ["Отправлять изменения Design при подключении", "design.uploadOnReconnect", s.design.uploadOnReconnect, !s.design.syncEnabled],
        ]}
      />
    </>
  );
}
