// Where a provider is reached: bases checked, the proxies of the native
// side put in front of Reziv, Timeweb's gateway and GigaChat, and the paths
// of the model list, chat completions and the Responses API.
import { DEFAULT_GIGA_BASE, DEFAULT_GIGA_SCOPE, ModelError, type ProviderId, type ProviderRecord } from "./providers";

export const BUDGETED_HEADER = "X-Zendrik-Budgeted";
export const TIMEWEB_AGENT_HOST = "agent.timeweb.cloud";
// Codex answers through its own bridge, which the chat does not drive yet:
// it has no endpoint a model step could be sent to.
export const CODEX_NOT_IN_CHAT_TEXT = "Codex пока недоступен в чате. Выберите другую модель.";

// A base the client may call: http or https, without user, password,
// query or fragment. Answers the base without trailing slashes.
export function checkedBase(base: string): string {
  let url: URL;
  try {
    url = new URL(base.trim());
  } catch {
    throw new ModelError("invalid_base_url", "Base URL указан неверно.");
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") {
    throw new ModelError("invalid_base_url", "Base URL должен начинаться с http:// или https://.");
  }
  if (url.username !== "" || url.password !== "" || url.search !== "" || url.hash !== "" || /[?#]/.test(base)) {
    throw new ModelError(
      "invalid_base_url",
      "Base URL не должен содержать имя пользователя, пароль, параметры запроса или фрагмент.",
    );
  }
  return `${url.origin}${url.pathname.replace(/\/+$/, "")}`;
}

export function endsInVersion(base: string): boolean {
  return /\/v\d+$/.test(new URL(base).pathname.replace(/\/+$/, ""));
}

export function modelsUrl(base: string): string {
  const clean = checkedBase(base);
  return endsInVersion(clean) ? `${clean}/models` : `${clean}/v1/models`;
}

export function chatCompletionsUrl(base: string): string {
  const clean = checkedBase(base);
  return endsInVersion(clean) ? `${clean}/chat/completions` : `${clean}/v1/chat/completions`;
}

export function responsesUrl(base: string): string {
  const clean = checkedBase(base);
  return endsInVersion(clean) ? `${clean}/responses` : `${clean}/v1/responses`;
}

// A Timeweb base that names an AI agent rather than the gateway: a path
// ending in ".../agents/<id>/v1", or a host of the agent service.
export function isTimewebAgentUrl(base: string): boolean {
  let url: URL;
  try {
    url = new URL(base.trim());
  } catch {
    return false;
  }
  const host = url.hostname.toLowerCase();
  if (host === TIMEWEB_AGENT_HOST || host.endsWith(`.${TIMEWEB_AGENT_HOST}`)) return true;
  return /\/agents\/[^/]+\/v1$/.test(url.pathname.replace(/\/+$/, ""));
}

export interface ProxyBridge {
  relayProxyUrl(upstream: string): Promise<string>;
  gigaProxyUrl(upstream: string | null, scope: string | null): Promise<string>;
}

export interface Endpoint {
  base: string; // what requests are made against
  headers: Record<string, string>; // added to every request
  agent: boolean; // a Timeweb agent URL, used directly
  loopbackProxy: boolean;
}

// The endpoint for lists, probes and model calls of a provider record.
export async function resolveEndpoint(id: ProviderId, record: ProviderRecord, proxies: ProxyBridge): Promise<Endpoint> {
  const plain = (base: string, agent = false): Endpoint => ({ base: checkedBase(base), headers: {}, agent, loopbackProxy: false });
  if (id === "gigachat") {
    const upstream = record.baseUrl.trim() === "" ? DEFAULT_GIGA_BASE : checkedBase(record.baseUrl);
    const base = await proxies.gigaProxyUrl(upstream, record.scope ?? DEFAULT_GIGA_SCOPE);
    return { base: checkedBase(base), headers: { [BUDGETED_HEADER]: "1" }, agent: false, loopbackProxy: true };
  }
  if (id === "codex") throw new ModelError("codex_not_in_chat", CODEX_NOT_IN_CHAT_TEXT);
  if (record.baseUrl.trim() === "") throw new ModelError("base_url_missing", "Base URL не задан.");
  if (id === "timeweb" && isTimewebAgentUrl(record.baseUrl)) return plain(record.baseUrl, true);
  if (id === "reziv" || id === "timeweb") {
    const base = await proxies.relayProxyUrl(checkedBase(record.baseUrl));
    return { base: checkedBase(base), headers: {}, agent: false, loopbackProxy: true };
  }
  return plain(record.baseUrl);
}
