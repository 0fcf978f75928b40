// The one line a screen or a side pane shows while its feature is not in
// this version yet, so that no pane is left with only its title.
export const COMING_LATER = "Раздел появится в следующих версиях";

export function ComingLater() {
  return (
    <p className="coming-later" data-coming-later="">
      {COMING_LATER}
    </p>
  );
}
