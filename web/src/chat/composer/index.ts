// The composer, and a mount for pages and page tests.
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { Composer, type ComposerProps } from "./Composer";

export { Composer, type ComposerProps } from "./Composer";
export { composerAction, ACTION_LABELS, PLACEHOLDERS, type ComposerAction } from "./action";
export { offersAt, applyOffer, MENTIONS, COMMANDS, type Offer, type OfferMatch } from "./offers";

export function mountComposer(container: Element, props: ComposerProps): { update(props: ComposerProps): void; unmount(): void } {
  const root = createRoot(container);
  root.render(createElement(Composer, props));
  return { update: (next) => root.render(createElement(Composer, next)), unmount: () => root.unmount() };
}
