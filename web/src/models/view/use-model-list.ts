// The one way a view follows the page's merged model list: a subscription
// to the list store (which refreshes it every 5 s while anyone holds one),
// and a reload at once when one of the window events `reloadOn` names
// says the shown list changed (a model hidden, an override saved).
// `reloadOn` is a constant of the caller's module.
import { useEffect, useState } from "react";
import type { ListSnapshot, ModelListStore } from "../list-store";

export function useModelList(store: ModelListStore, reloadOn: readonly string[]): ListSnapshot {
  const [snapshot, setSnapshot] = useState(() => store.current());
  useEffect(() => {
    const stop = store.subscribe(setSnapshot);
    const reload = () => void store.refresh();
    for (const name of reloadOn) window.addEventListener(name, reload);
    return () => {
      stop();
      for (const name of reloadOn) window.removeEventListener(name, reload);
    };
  }, [store, reloadOn]);
  return snapshot;
}
