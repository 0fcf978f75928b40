// "Интеграции": the code host's API address and token (the token lives in
// the OS secure store, never in the settings record), a check of who owns
// the token and what it may do in the projects' repositories, and the
// account's connection.
import { useEffect, useId, useState } from "react";
import { accountState, subscribeAccountState } from "../../account/state";
import { useChats } from "../../chat/sessions/shared";
import { desktopBridge } from "../../frame/bridge/install";
import { t } from "../../frame/i18n/language";
import { invokeCommand } from "../../frame/invoke";
import { currentPlatform } from "../../frame/platform";
import { GITHUB_TOKEN_KEY } from "../../models/keys";
import { GitHubClient, type Answer, type RepositoryInfo } from "../../workbench/changes/github/client";
import { normalizeApiBase } from "../../workbench/changes/github/remote";
import type { SettingsRecord } from "../record";
import { updateSettings } from "../store";
import { Row } from "./controls";
import { accessText, ownerText, projectNote, projectRow, type ProjectRow } from "./integrations";
import "./integrations-texts";

const OS_NAMES: Record<string, string> = { linux: "Linux", macos: "macOS", windows: "Windows" };
const TOKEN_PLACEHOLDER = "github_pat_11AAAAAAA0aaaaaaaaaaaa_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

function ApiBase({ value }: { value: string }) {
  const [text, setText] = useState(value);
  const [invalid, setInvalid] = useState(false);
  useEffect(() => setText(value), [value]);
  const save = () => {
    const base = normalizeApiBase(text);
    setInvalid(base === null);
    if (base !== null && base !== value) updateSettings("integrations.githubApiBase", base);
  };
  return (
    <Row
      label="Адрес API"
      note="https://api.github.com или адрес API вашего GitHub Enterprise Server."
      after={
        invalid ? (
          <p className="form-error" role="alert">
            Нужен адрес https:// (http:// — только для этого компьютера).
          </p>
        ) : null
      }
    >
      <input
        type="url"
        value={text}
        spellCheck={false}
        onChange={(e) => setText(e.target.value)}
        onBlur={save}
        onKeyDown={(e) => {
          if (e.key === "Enter") save();
        }}
      />
    </Row>
  );
}

function Token({ stored, onChange }: { stored: boolean; onChange(): void }) {
  const id = useId();
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(false);
  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(false);
    try {
      await work();
      setText("");
    } catch {
      setError(true);
    } finally {
      setBusy(false);
      onChange();
    }
  };
  return (
    <div className="settings-row" data-label="Токен доступа">
      <div className="settings-row__text">
        <label htmlFor={id}>Токен доступа</label>
        <small>
          {stored
            ? "Токен сохранён. Введите новый, чтобы заменить его."
            : "Personal access token создаётся на GitHub: Settings → Developer settings → Personal access tokens. Ему нужны права на репозитории, с которыми вы работаете."}
        </small>
        {error ? (
          <p className="form-error" role="alert">
            Не удалось изменить токен в защищённом хранилище.
          </p>
        ) : null}
      </div>
      <div className="settings-row__control">
        <input
          id={id}
          type="password"
          autoComplete="off"
          value={text}
          placeholder={stored ? "••••••••••••••••" : TOKEN_PLACEHOLDER}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && text.trim()) void run(() => desktopBridge()!.setSecret(GITHUB_TOKEN_KEY, text.trim()));
          }}
        />
        <button type="button" disabled={busy || !text.trim()} onClick={() => void run(() => desktopBridge()!.setSecret(GITHUB_TOKEN_KEY, text.trim()))}>
          Сохранить
        </button>
        {stored ? (
          <button type="button" disabled={busy} onClick={() => void run(() => desktopBridge()!.deleteSecret(GITHUB_TOKEN_KEY))}>
            Удалить
          </button>
        ) : null}
      </div>
    </div>
  );
}

function useProjectRows(apiBase: string): ProjectRow[] | null {
  const { projects } = useChats();
  const withFolder = projects.filter((p) => p.path && p.path.trim() !== "");
  const key = withFolder.map((p) => `${p.name}\n${p.path}`).join("\n\n");
  const [rows, setRows] = useState<ProjectRow[] | null>(null);
  useEffect(() => {
    let live = true;
    void Promise.all(
      withFolder.map((p) =>
        invokeCommand("project_git_status", { path: p.path }).then(
          (status) => projectRow(p.name, status, apiBase),
          () => projectRow(p.name, null, apiBase),
        ),
      ),
    ).then((all) => live && setRows(all));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, apiBase]);
  return rows;
}

export default function Integrations({ settings }: { settings: SettingsRecord }) {
  const apiBase = settings.integrations.githubApiBase;
  const os = OS_NAMES[currentPlatform()];
  const [stored, setStored] = useState(false);
  const [storeTick, setStoreTick] = useState(0);
  const [owner, setOwner] = useState<Answer<{ login: string }> | null>(null);
  const [access, setAccess] = useState<Record<string, Answer<RepositoryInfo>>>({});
  const [checking, setChecking] = useState(false);
  const [account, setAccount] = useState(accountState);
  useEffect(() => subscribeAccountState(setAccount), []);
  const rows = useProjectRows(apiBase);

  const readToken = async () => {
    const value = await Promise.resolve(desktopBridge()?.getSecret(GITHUB_TOKEN_KEY)).catch(() => null);
    return typeof value === "string" && value.trim() !== "" ? value.trim() : null;
  };
  useEffect(() => {
    let live = true;
    void readToken().then((token) => live && setStored(token !== null));
    return () => {
      live = false;
    };
  }, [storeTick]);

  const check = async () => {
    setChecking(true);
    const client = new GitHubClient(apiBase, await readToken());
    const who = await client.user();
    setOwner(who);
    const next: Record<string, Answer<RepositoryInfo>> = {};
    if (who.ok) {
      const slugs = [...new Set((rows ?? []).flatMap((row) => (row.kind === "github" ? [row.slug] : [])))];
      await Promise.all(slugs.map(async (slug) => void (next[slug] = await client.repository(slug))));
    }
    setAccess(next);
    setChecking(false);
  };

  return (
    <>
      <h2>GitHub</h2>
      <p className="settings-view__lead">
        {t("Нужен для работы с pull request-ами. Токен хранится в защищённом хранилище {os}, а не в настройках, и никуда больше не передаётся.", {
          os: os ?? t("системы"),
        })}
      </p>
      <ApiBase value={apiBase} />
      <Token stored={stored} onChange={() => setStoreTick((n) => n + 1)} />
      <Row label="Проверка" note="Кому принадлежит токен и что он может в найденных репозиториях." after={<p role="status">{ownerText(owner)}</p>}>
        {/* A wrapper takes the row's label, so the button keeps its own name. */}
        <span>
          <button type="button" disabled={checking} onClick={() => void check()}>
            {checking ? "Проверяю…" : "Проверить"}
          </button>
        </span>
      </Row>
      {rows !== null && rows.length === 0 ? (
        <Row label="Репозитории" note="Ни у одного проекта нет рабочей папки. Выберите её в меню проекта.">
          <span>Не найдены</span>
        </Row>
      ) : null}
      {(rows ?? []).map((row) =>
        row.kind === "github" ? (
          <Row key={`${row.project}/${row.slug}`} label={row.slug} note={projectNote(row.project)} named>
            <span data-repository-access="">{accessText(access[row.slug] ?? null)}</span>
          </Row>
        ) : (
          <Row key={row.project} label={row.project} note={row.reason} named>
            <span>Недоступно</span>
          </Row>
        ),
      )}
      <h2>Аккаунт</h2>
      <Row label="Подключение">
        <span>{account.session ? "Подключено" : "Нет сессии"}</span>
      </Row>
      {account.session ? (
        <Row label="Вход выполнен через">
          <span data-no-translate>{account.session.provider}</span>
        </Row>
      ) : null}
    </>
  );
}
