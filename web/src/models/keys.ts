// Provider keys in the OS secure store, under "modelProviders.<id>.apiKey"
// for the current account (the bridge adds the account). Read keys are
// cached for a minute; a connection check clears the cache. Keys stay in
// memory only: never local storage, a URL, a log or an error text.
import { systemClock, type Clock } from "./clock";
import { PROVIDERS, type ProviderId } from "./providers";

export const KEY_CACHE_MS = 60_000;
export const GITHUB_TOKEN_KEY = "integrations.github.token";

export function providerKeyName(id: ProviderId): string {
  return `modelProviders.${id}.apiKey`;
}

export interface SecretStore {
  getSecret(key: string): Promise<string | null>;
  setSecret(key: string, value: string): Promise<unknown>;
  deleteSecret(key: string): Promise<unknown>;
  legacySecrets(keys: string[]): Promise<string[]>;
  deleteLegacySecrets(keys: string[]): Promise<number>;
}

export class ProviderKeys {
  private cache = new Map<ProviderId, { value: string | null; at: number }>();

  constructor(
    private readonly store: SecretStore,
    private readonly clock: Clock = systemClock,
  ) {}

  async read(id: ProviderId): Promise<string | null> {
    const hit = this.cache.get(id);
    if (hit && this.clock.now() - hit.at < KEY_CACHE_MS) return hit.value;
    const stored = await this.store.getSecret(providerKeyName(id));
    const value = typeof stored === "string" && stored !== "" ? stored : null;
    this.cache.set(id, { value, at: this.clock.now() });
    return value;
  }

  async save(id: ProviderId, value: string): Promise<void> {
    const trimmed = value.trim();
    if (trimmed === "") return this.remove(id);
    await this.store.setSecret(providerKeyName(id), trimmed);
    this.cache.set(id, { value: trimmed, at: this.clock.now() });
  }

  async remove(id: ProviderId): Promise<void> {
    await this.store.deleteSecret(providerKeyName(id));
    this.cache.set(id, { value: null, at: this.clock.now() });
  }

  clear(): void {
    this.cache.clear();
  }

  // Keys stored before keys were kept per account.
  legacyKeyNames(): string[] {
    return [...PROVIDERS.filter((p) => p.hasKey).map((p) => providerKeyName(p.id)), GITHUB_TOKEN_KEY];
  }

  async listLegacy(): Promise<string[]> {
    const found = await this.store.legacySecrets(this.legacyKeyNames());
    return Array.isArray(found) ? found : [];
  }

  async removeLegacy(): Promise<number> {
    const names = await this.listLegacy();
    if (names.length === 0) return 0;
    return this.store.deleteLegacySecrets(names);
  }
}
