// The setup screen's scene, loaded on demand: "field-notes" (dark) with the
// dark appearance, "code-current" (light) with the light one.
import { lazy, Suspense, useSyncExternalStore } from "react";
import { isDark } from "../../settings/apply";
import type { SettingsRecord } from "../../settings/record";
import { reducedMotion } from "../motion";

const SetupScene = lazy(() => import("./SetupScene"));

const REDUCE_QUERY = "(prefers-reduced-motion: reduce)";
const subscribeReduce = (changed: () => void) => {
  const query = typeof window.matchMedia === "function" ? window.matchMedia(REDUCE_QUERY) : null;
  query?.addEventListener("change", changed);
  return () => query?.removeEventListener("change", changed);
};

export function SetupSceneSlot({ settings }: { settings: SettingsRecord }) {
  // Re-read when the system preference changes.
  const reduced = useSyncExternalStore(subscribeReduce, () => reducedMotion(settings.tikku.motion));
  return (
    <Suspense fallback={null}>
      <SetupScene name={isDark(settings) ? "field-notes" : "code-current"} reduced={reduced} />
    </Suspense>
  );
}
