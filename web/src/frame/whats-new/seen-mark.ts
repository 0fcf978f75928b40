// The what's-new seen mark: "{version}@{date}" of the release last shown,
// or the bare version when the running version has no release.
import { STORAGE_KEYS } from "../storage/keys";
import { readText, writeText } from "../storage/local";
import { dialogDue, releaseFor, seenMarkFor, type Release } from "./releases";

// The dialog's wait after the running version is known.
export const DIALOG_DELAY_MS = 900;

export function readSeenMark(): string | null {
  return readText(STORAGE_KEYS.whatsNew);
}

export function writeSeenMark(version: string): void {
  writeText(STORAGE_KEYS.whatsNew, seenMarkFor(version));
}

// What the running version asks for: the release to show (its mark still
// to be written when the dialog opens), or null. A version without a
// release never shows one; it leaves its bare mark at once.
export function releaseToShow(version: string): Release | null {
  const stored = readSeenMark();
  if (!releaseFor(version)) {
    if (stored !== seenMarkFor(version)) writeSeenMark(version);
    return null;
  }
  return dialogDue(version, stored) ? releaseFor(version) : null;
}
