// The account's records as the sign-in answers give them: the user record,
// the session record and its expiry, the account commands' error shape, the
// registration's login and e-mail rules, and which step the application
// starts on. Pure functions; state.ts keeps the records.

export type Step = "welcome" | "signin" | "signup" | "setup" | "workspace";
export type Provider = "zendrik" | "yandex" | "email";
type Obj = Record<string, unknown>;

export interface UserRecord {
  id?: string;
  email: string;
  login: string;
  name: string;
  avatarUrl?: string;
  organizationId?: string;
  fullName: string;
  preferredName: string;
  provider: string;
  [key: string]: unknown;
}

export interface TokenObject {
  access_token?: string;
  accessToken?: string;
  refreshable?: boolean;
  expires_at?: number;
  [key: string]: unknown;
}

export interface SessionRecord {
  provider: string;
  token: TokenObject;
  rawProfile: unknown;
  authenticatedAt: number;
}

export const NO_EMAIL_TEXT = "Ответ авторизации не содержит email пользователя";

function isObj(value: unknown): value is Obj {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function firstText(source: Obj, keys: readonly string[]): string | undefined {
  for (const key of keys) {
    const value = source[key];
    if (typeof value === "string" && value.trim() !== "") return value;
    if (typeof value === "number") return String(value);
  }
  return undefined;
}

const IMAGE_DATA_URL = /^data:image\/(png|jpeg|jpg|gif|webp|svg\+xml)[;,]/i;

// An avatar address the page may show: http(s), an image data URL, or a
// scheme-relative one (made https); anything else is dropped.
export function avatarAddress(value: unknown): string | undefined {
  let text: unknown = value;
  if (isObj(value)) text = value.url ?? value.src ?? value.href;
  if (typeof text !== "string") return undefined;
  const trimmed = text.trim();
  if (/^https?:\/\//i.test(trimmed) || IMAGE_DATA_URL.test(trimmed)) return trimmed;
  if (trimmed.startsWith("//")) return `https:${trimmed}`;
  return undefined;
}

// The user record of a sign-in answer (its "user" object when present).
export function userRecordOf(answer: unknown, method: Provider): UserRecord {
  const outer = isObj(answer) ? answer : {};
  const source = isObj(outer.user) ? outer.user : outer;
  const email = firstText(source, ["email", "mail", "default_email"]);
  if (!email) throw new Error(NO_EMAIL_TEXT);
  const login =
    firstText(source, ["login", "username", "preferredUsername", "preferred_username", "nickname"]) ??
    email.split("@")[0];
  const name =
    firstText(source, ["name", "displayName", "display_name", "realName", "real_name", "fullName", "full_name"]) ??
    login;
  let avatarUrl: string | undefined;
  for (const key of ["avatarUrl", "avatar_url", "picture", "photoUrl", "photo_url", "imageUrl", "image_url", "avatar"]) {
    if (source[key] === undefined || source[key] === null) continue;
    avatarUrl = avatarAddress(source[key]);
    break;
  }
  const user: UserRecord = {
    email,
    login,
    name,
    fullName: firstText(source, ["fullName", "full_name", "name", "displayName", "display_name"]) ?? "",
    preferredName: firstText(source, ["preferredName", "preferred_name"]) ?? "",
    provider: firstText(outer, ["provider"]) ?? firstText(source, ["provider"]) ?? method,
  };
  const id = firstText(source, ["id", "sub", "userId", "user_id"]);
  if (id !== undefined) user.id = id;
  if (avatarUrl !== undefined) user.avatarUrl = avatarUrl;
  const organizationId = firstText(source, ["organizationId", "organization_id"]);
  if (organizationId !== undefined) user.organizationId = organizationId;
  return user;
}

// The session record of a sign-in answer, or null when it carries no token.
export function sessionRecordOf(answer: unknown, provider: string, now: number): SessionRecord | null {
  const outer = isObj(answer) ? answer : {};
  const token = isObj(outer.token) ? outer.token : isObj(outer.session) ? outer.session : null;
  if (!token) return null;
  return { provider, token: token as TokenObject, rawProfile: outer.rawProfile ?? null, authenticatedAt: now };
}

function jwtExpiry(token: string): number | null {
  const part = token.split(".")[1];
  if (!part) return null;
  try {
    const text = atob(part.replace(/-/g, "+").replace(/_/g, "/").padEnd(Math.ceil(part.length / 4) * 4, "="));
    const claims = JSON.parse(text) as unknown;
    return isObj(claims) && typeof claims.exp === "number" && claims.exp > 0 ? claims.exp * 1000 : null;
  } catch {
    return null;
  }
}

// When the token expires, in milliseconds since the epoch: its "expires_at"
// (seconds) when positive, else the access token's "exp" claim; null when
// unknown.
export function tokenExpiry(token: TokenObject | null | undefined): number | null {
  if (!token) return null;
  if (typeof token.expires_at === "number" && token.expires_at > 0) return token.expires_at * 1000;
  const access = token.access_token ?? token.accessToken;
  return typeof access === "string" ? jwtExpiry(access) : null;
}

export interface AccountError extends Error {
  code?: string;
}

const REMOTE_PREFIX = /^Error invoking remote method '[^']*': Error: /;

// An account command's rejection as an error: "kind: message" gives the
// code and the message.
export function accountError(rejection: unknown): AccountError {
  let text = rejection instanceof Error ? rejection.message : typeof rejection === "string" ? rejection : "";
  if (text.trim() === "") text = "Ошибка авторизации";
  text = text.replace(REMOTE_PREFIX, "");
  const match = /^([a-z][a-z_]*):\s*([\s\S]*)$/.exec(text);
  const error = new Error(match ? match[2] : text) as AccountError;
  if (match) error.code = match[1];
  return error;
}

// The login a registration proposes: the typed one, else the e-mail's
// local part, made into a slug.
export function loginSlug(typed: string, email: string): string {
  const source = typed.trim() !== "" ? typed : (email.split("@")[0] ?? "");
  return source
    .toLowerCase()
    .replace(/[^a-z0-9_-]/g, "-")
    .replace(/-+/g, "-")
    .replace(/^[-_]+|[-_]+$/g, "");
}

export function isEmailShape(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text);
}

// Setup runs for a real account that has neither finished it on this
// computer nor any chats yet (`chatSessions`: the account's chat list
// state, {activeChatId, sessions}).
export function setupNeeded(accountKey: string | null, setupRecord: unknown, chatSessions: unknown): boolean {
  if (accountKey === null || accountKey === "local") return false;
  if (isObj(setupRecord) && setupRecord[accountKey] !== undefined) return false;
  const sessions = isObj(chatSessions) ? chatSessions.sessions : undefined;
  return !(Array.isArray(sessions) && sessions.length > 0);
}

// The step at start: the workspace when it was stored; setup only for a
// stored user with a session; otherwise the welcome page.
export function initialStep(stored: unknown): Step {
  const state = isObj(stored) ? stored : {};
  if (state.step === "workspace") return "workspace";
  if (state.step === "setup" && isObj(state.user) && isObj(state.authSession)) return "setup";
  return "welcome";
}
