// The separate Reziv MCP token with the history.read right, kept in the
// secure store under a key naming the account, the workspace and the
// upstream. The key's prefix makes the store keep it as a global entry:
// the key names its account itself.
export const TOKEN_PREFIX = "reziv-history-mcp:";

export interface SecretBridge {
  getSecret(key: string): Promise<unknown>;
  setSecret(key: string, value: string): Promise<unknown>;
  deleteSecret(key: string): Promise<unknown>;
}

export function tokenKey(accountId: string, workspaceId: string, upstream: string): string {
  return TOKEN_PREFIX + [accountId, workspaceId, upstream].map(encodeURIComponent).join(":");
}

// A token goes into one header line: no blanks or control characters.
export function cleanToken(text: string): string | null {
  const token = text.trim();
  return token !== "" && !/[\s\u0000-\u001f\u007f]/.test(token) ? token : null;
}

// The stored token, or null when none is stored.
export async function readToken(bridge: SecretBridge, key: string): Promise<string | null> {
  const value = await bridge.getSecret(key);
  return typeof value === "string" && value !== "" ? value : null;
}
