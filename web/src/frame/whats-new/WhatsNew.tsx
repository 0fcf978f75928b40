// Shows the what's-new dialog once per release: when the running version is
// known and its release's mark differs from the stored one, the dialog opens
// after a short wait, and the mark is written as it opens.
import { useCallback, useEffect, useState } from "react";
import type { Release } from "./releases";
import { ReleaseDialog } from "./ReleaseDialog";
import { runningVersion, timers } from "./running-version";
import { DIALOG_DELAY_MS, releaseToShow, writeSeenMark } from "./seen-mark";

export function WhatsNewHost() {
  const [shown, setShown] = useState<Release | null>(null);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    let alive = true;
    void runningVersion().then((version) => {
      if (!alive || version === null) return;
      const release = releaseToShow(version);
      if (!release) return;
      timer = timers.set(() => {
        timer = null;
        writeSeenMark(version);
        setShown(release);
      }, DIALOG_DELAY_MS);
    });
    return () => {
      alive = false;
      if (timer !== null) timers.clear(timer);
    };
  }, []);

  const close = useCallback(() => setShown(null), []);
  return shown ? <ReleaseDialog release={shown} onClose={close} /> : null;
}
