// Back and forward over the views and chats the user visited.
export interface NavEntry {
  view: string;
  chatId: string | null;
}

export const MAX_ENTRIES = 50;

const same = (a: NavEntry, b: NavEntry) => a.view === b.view && a.chatId === b.chatId;

export class NavigationHistory {
  private entries: NavEntry[] = [];
  private index = -1;

  // Appends after the current entry (dropping the forward ones) unless it
  // equals the current entry; keeps the last 50.
  visit(view: string, chatId: string | null = null): void {
    const entry: NavEntry = { view, chatId: view === "chat" ? chatId : null };
    const current = this.entries[this.index];
    if (current && same(current, entry)) return;
    this.entries = this.entries.slice(0, this.index + 1);
    this.entries.push(entry);
    if (this.entries.length > MAX_ENTRIES) this.entries = this.entries.slice(this.entries.length - MAX_ENTRIES);
    this.index = this.entries.length - 1;
  }

  get canBack(): boolean {
    return this.index > 0;
  }

  get canForward(): boolean {
    return this.index < this.entries.length - 1;
  }

  back(): NavEntry | null {
    if (!this.canBack) return null;
    this.index -= 1;
    return this.entries[this.index];
  }

  forward(): NavEntry | null {
    if (!this.canForward) return null;
    this.index += 1;
    return this.entries[this.index];
  }

  list(): readonly NavEntry[] {
    return this.entries;
  }

  current(): NavEntry | null {
    return this.entries[this.index] ?? null;
  }
}
