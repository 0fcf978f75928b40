// The composer's offers: mentions after "@" at a word start and commands
// after a leading "/".

export interface Offer {
  value: string;
  label: string;
}

export const MENTIONS: readonly Offer[] = [
  { value: "@file", label: "Файл проекта" },
  { value: "@tree", label: "Структура проекта" },
  { value: "@terminal", label: "Терминал" },
  { value: "@search", label: "Поиск по проекту" },
  { value: "@screen", label: "Текущее окно" },
];

export const COMMANDS: readonly Offer[] = [
  { value: "/plan", label: "Сначала составить план" },
  { value: "/compact", label: "Сжать контекст диалога" },
  { value: "/review", label: "Проверить код и риски" },
  { value: "/attach", label: "Добавить файл в контекст" },
];

export interface OfferMatch {
  offers: Offer[];
  // The typed token the chosen offer replaces: [start, end) in the text.
  start: number;
  end: number;
}

// The offers for the text before the caret, or null.
export function offersAt(text: string, caret: number): OfferMatch | null {
  const before = text.slice(0, caret);
  const command = /^\/([\p{L}\p{N}_-]*)$/u.exec(before);
  if (command) {
    const offers = COMMANDS.filter((o) => o.value.startsWith(before));
    return offers.length ? { offers, start: 0, end: caret } : null;
  }
  const mention = /(^|\s)(@[\p{L}\p{N}_-]*)$/u.exec(before);
  if (mention) {
    const token = mention[2];
    const offers = MENTIONS.filter((o) => o.value.startsWith(token));
    return offers.length ? { offers, start: caret - token.length, end: caret } : null;
  }
  return null;
}

export function applyOffer(text: string, match: OfferMatch, offer: Offer): { text: string; caret: number } {
  const next = text.slice(0, match.start) + offer.value + " " + text.slice(match.end);
  return { text: next, caret: match.start + offer.value.length + 1 };
}
