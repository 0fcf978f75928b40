// How a variant fits this computer's memory, in words and colour; nothing
// while the fit is unknown.
import type { Fit } from "../types";
import { fitLabel } from "./labels";

export function FitMark({ fit }: { fit: Fit }) {
  const label = fitLabel(fit);
  return label === null ? null : (
    <span className="ml-fit" data-fit={fit}>
      {label}
    </span>
  );
}
