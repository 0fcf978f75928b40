// "Подключённые устройства": the account's active sessions ("Этот" marks
// this device's), ending all the others, and signing out here.
import { useCallback, useEffect, useState } from "react";
import { accountRequest } from "../../../account/requests";
import { signOut } from "../../../account/state";
import { localeOf, currentLanguage, t } from "../../../frame/i18n/language";
import { errorText } from "../../../frame/toast";
import { ActionLines, isObj, useAction } from "./action";

export interface SessionRow {
  id: string;
  device: string | null;
  ip: string | null;
  started: string | null;
  activity: string | null;
  current: boolean;
}

function first(item: Record<string, unknown>, keys: string[]): string | null {
  for (const key of keys) {
    const value = item[key];
    if (typeof value === "string" && value.trim() !== "") return value;
    if (typeof value === "number" && Number.isFinite(value)) return String(value);
  }
  return null;
}

// The sessions of an answer: a list, or an object holding one under
// "sessions" (or "items").
export function sessionsOf(answer: unknown): SessionRow[] {
  const list = Array.isArray(answer)
    ? answer
    : isObj(answer) && Array.isArray(answer.sessions)
      ? answer.sessions
      : isObj(answer) && Array.isArray(answer.items)
        ? answer.items
        : [];
  return list.filter(isObj).map((item, index) => ({
    id: first(item, ["id", "session_id", "sessionId"]) ?? String(index),
    device: first(item, ["device", "device_name", "deviceName", "user_agent", "userAgent"]),
    ip: first(item, ["ip", "ip_address", "ipAddress"]),
    started: first(item, ["created_at", "createdAt", "started_at", "startedAt"]),
    activity: first(item, ["last_seen_at", "lastSeenAt", "last_activity_at", "lastActivityAt", "updated_at"]),
    current: item.current === true || item.is_current === true || item.isCurrent === true,
  }));
}

function when(text: string | null): string {
  if (text === null) return "—";
  const at = /^\d+$/.test(text) ? Number(text) * (text.length <= 10 ? 1000 : 1) : Date.parse(text);
  if (!Number.isFinite(at)) return text;
  return new Date(at).toLocaleString(localeOf(currentLanguage()));
}

export function Sessions() {
  const [rows, setRows] = useState<SessionRow[] | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const revoke = useAction();
  const leave = useAction();

  const load = useCallback(async () => {
    setFailed(null);
    try {
      setRows(sessionsOf(await accountRequest("GET", "security/activity")));
    } catch (error) {
      setFailed(t("Не удалось получить сеансы: {message}", { message: errorText(error) }));
    }
  }, []);
  useEffect(() => void load(), [load]);

  const revokeOthers = async () => {
    setAsking(false);
    const ok = await revoke.run(
      () => accountRequest("POST", "sessions/revoke-others").then(() => true),
      { title: "Не удалось завершить другие сеансы" },
      () => "Другие сеансы завершены. Вход на этом устройстве сохранён.",
    );
    if (ok) await load();
  };

  return (
    <>
      <h2>Подключённые устройства</h2>
      <h3>Активные сеансы</h3>
      {failed !== null ? (
        <p className="form-error" role="alert">
          {failed}
        </p>
      ) : rows === null ? null : rows.length === 0 ? (
        <p className="account-sessions__empty">Активных сеансов нет.</p>
      ) : (
        <table className="account-sessions">
          <thead>
            <tr>
              <th>Устройство</th>
              <th>IP-адрес</th>
              <th>Начат</th>
              <th>Активность</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <tr key={row.id} data-session={row.id} data-current={row.current ? "true" : undefined}>
                <td>
                  {row.device === null ? "Неизвестное устройство" : <span data-no-translate>{row.device}</span>}
                  {row.current ? <span className="account-sessions__this">Этот</span> : null}
                </td>
                <td data-no-translate>{row.ip ?? "—"}</td>
                <td data-no-translate>{when(row.started)}</td>
                <td data-no-translate>{when(row.activity)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <div className="account-form__buttons">
        {asking ? (
          <div className="account-confirm" role="alertdialog" aria-label="Завершить другие сеансы?">
            <p>Завершить другие сеансы?</p>
            <button type="button" className="button button--primary" autoFocus onClick={() => void revokeOthers()}>
              Завершить
            </button>
            <button type="button" className="button" onClick={() => setAsking(false)}>
              Отмена
            </button>
          </div>
        ) : (
          <button type="button" className="button" disabled={revoke.busy} onClick={() => setAsking(true)}>
            {revoke.busy ? "Завершаю…" : "Завершить другие сеансы"}
          </button>
        )}
        <button
          type="button"
          className="button"
          data-action="sign-out"
          disabled={leave.busy}
          onClick={() => void leave.run(signOut, { title: "Не удалось выйти" })}
        >
          Выйти на этом устройстве
        </button>
      </div>
      <ActionLines action={revoke} />
    </>
  );
}
