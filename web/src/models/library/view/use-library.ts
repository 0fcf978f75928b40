// The page's hold on the model library: its state, re-read on every
// change it reports, and the interface language the texts built in code
// follow.
import { useEffect, useState } from "react";
import { currentLanguage, subscribeLanguage } from "../../../frame/i18n/language";
import type { Language } from "../../../frame/i18n/translate";
import type { LibraryState, ModelLibrary } from "../types";

export function useLibraryState(library: ModelLibrary): LibraryState {
  const [state, setState] = useState(() => library.state());
  useEffect(() => {
    setState(library.state());
    return library.subscribe(() => setState(library.state()));
  }, [library]);
  return state;
}

export function useLanguage(): Language {
  const [language, setLanguage] = useState(currentLanguage);
  useEffect(() => subscribeLanguage(setLanguage), []);
  return language;
}

// The text of a failed action, for a line beside it.
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
