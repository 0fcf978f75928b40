// The composer's "Плагины" menu: the account's MCP servers with their
// state, sign-in and sign-out of OAuth servers, switching a server on and
// off, and the "Добавить плагин" dialog.
import { useEffect, useState, useSyncExternalStore } from "react";
import { usePopover } from "../../frame/popover";
import { parseServerInput } from "./add-input";
import { chooseServerFile, mcpConfigs, mcpLayer, saveServer, setServerEnabled, subscribeMcp } from "./service";
import { expiryText, shownError } from "./texts";
import "./menu-texts";
import type { ServerConfig } from "./records";

let version = 0;
const subscribe = (listener: () => void) =>
  subscribeMcp(() => {
    version += 1;
    listener();
  });

function useMcpVersion(): number {
  return useSyncExternalStore(subscribe, () => version);
}

function ServerRow({ config }: { config: ServerConfig }) {
  const state = mcpLayer().state(config.id);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const run = (work: () => Promise<{ ok: boolean; error?: string } | void>) => {
    setBusy(true);
    setNote(null);
    void work()
      .then((result) => result && !result.ok && result.error && setNote(result.error))
      .finally(() => setBusy(false));
  };
  useEffect(() => {
    if (config.transport !== "http" || !state?.oauth || state.status !== "running") return;
    void mcpLayer().oauthStatus(config).then((s) => s?.signedIn && setStatus(`${s.issuer ?? ""} ${expiryText(s.expiresAt)}`.trim()));
  }, [config, state?.oauth, state?.status]);
  const word = !state ? (config.enabled ? "не запущен" : "выключен") : state.status === "running" ? "работает" : state.status === "starting" ? "запускается" : state.status === "error" ? "ошибка" : "остановлен";
  return (
    <li data-server={config.id}>
      <label>
        <input type="checkbox" checked={config.enabled} disabled={busy} onChange={(e) => run(() => setServerEnabled(config.id, e.target.checked))} /> {config.name ?? config.id}
      </label>{" "}
      <small data-status={state?.status ?? "stopped"}>{word}</small>
      {state?.note ? <small> {state.note}</small> : null}
      {state?.error ? <div className="composer-plugin-error">{shownError(state.error)}</div> : null}
      {state?.tools?.length ? <div className="composer-plugin-tools">{state.tools.map((t) => t.name).join(", ")}</div> : null}
      {status ? <div>{status}</div> : null}
      {state?.needsSignIn ? (
        <>
          <button type="button" disabled={busy} onClick={() => run(() => mcpLayer().signIn(config))}>Войти</button>
          {busy ? <button type="button" onClick={() => void mcpLayer().cancelSignIn(config)}>Отменить вход</button> : null}
        </>
      ) : null}
      {state?.oauth && state.status === "running" ? (
        <button type="button" disabled={busy} onClick={() => run(() => mcpLayer().signOut(config))}>Выйти</button>
      ) : null}
      {note ? <div role="alert">{note}</div> : null}
    </li>
  );
}

export function AddServerDialog({ onClose }: { onClose(): void }) {
  const [input, setInput] = useState("");
  const [bearer, setBearer] = useState("");
  const [contentLength, setContentLength] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const taken = new Set(mcpConfigs().map((c) => c.id));
  const parsed = parseServerInput(input, { bearer, contentLength, taken });
  const add = () => {
    if (!parsed) return;
    setBusy(true);
    setError(null);
    void saveServer(parsed.config)
      .then((state) => (state?.status === "error" ? setError(shownError(state.error ?? "")) : onClose()))
      .catch((e: unknown) => setError(String((e as { message?: unknown })?.message ?? e)))
      .finally(() => setBusy(false));
  };
  return (
    <div role="dialog" aria-label="Добавить плагин" className="composer-add-plugin">
      <label>
        Команда, адрес сервера или путь к файлу
        <input
          aria-label="Команда, адрес сервера или путь к файлу"
          value={input}
          placeholder="npx -y @modelcontextprotocol/server-memory · https://example.com/mcp"
          onChange={(e) => setInput(e.target.value)}
        />
      </label>
      <button type="button" onClick={() => void chooseServerFile().then((path) => path && setInput(path))}>Выбрать файл</button>
      {parsed?.kind === "url" ? (
        <input aria-label="Bearer-токен, если сервер его просит" placeholder="Bearer-токен, если сервер его просит" value={bearer} onChange={(e) => setBearer(e.target.value)} />
      ) : null}
      {parsed && parsed.kind !== "url" ? (
        <label>
          <input type="checkbox" checked={contentLength} onChange={(e) => setContentLength(e.target.checked)} /> Обрамление Content-Length — для серверов в стиле LSP
        </label>
      ) : null}
      {parsed ? (
        <div className="composer-plugin-preview">
          {parsed.parts.lead}
          {parsed.parts.value !== undefined ? <> <span data-no-translate>{parsed.parts.value}</span></> : null}
          {" · "}
          {parsed.parts.join ? <>{parsed.parts.join} </> : null}«<span data-no-translate>{parsed.parts.id}</span>»
        </div>
      ) : null}
      {error ? <div role="alert">{error}</div> : null}
      <button type="button" disabled={!parsed || busy} onClick={add}>Добавить</button>
      <button type="button" onClick={onClose}>Отмена</button>
    </div>
  );
}

export function PluginsMenu() {
  useMcpVersion();
  const [adding, setAdding] = useState(false);
  // The menu's rows are controls of their own (switches, sign-in): the
  // focus goes to the first of them. "Добавить плагин" keeps the menu open
  // with its dialog, so the new server's state shows in it.
  const popover = usePopover({ focus: "input, button", onClose: () => setAdding(false) });
  const configs = mcpConfigs();
  return (
    <>
      <button type="button" {...popover.button}>Плагины</button>
      {popover.open ? (
        <div {...popover.panel} role="menu" aria-label="Плагины" className="composer-plugins">
          {configs.length ? <ul>{configs.map((c) => <ServerRow key={c.id} config={c} />)}</ul> : <p>Плагины не подключены.</p>}
          <button type="button" onClick={() => setAdding(true)}>Добавить плагин</button>
          {adding ? <AddServerDialog onClose={() => setAdding(false)} /> : null}
        </div>
      ) : null}
    </>
  );
}
