// The model components the composer places: the model menu, the context
// guard, the load progress and the reasoning-effort slider. The module is
// a build entry of its own, so a surface outside the page's React tree (and
// a page test) can place one with `mountWidget`.
import { createElement, type ComponentType } from "react";
import { createRoot } from "react-dom/client";

export { ModelMenu, contextLabel, lastSelectedModel, type ModelMenuProps } from "./ModelMenu";
export { ContextGuardBanner, type ContextGuardBannerProps, type DroppedTools, type RuntimeGrowth } from "./ContextGuardBanner";
export { LoadProgress, LoadProgressStatus, phaseSampleOf, useLoadProgress, type LoadProgressInput, type PhaseSample } from "./LoadProgress";
export { EffortSlider, type EffortSliderProps, type EffortValue, type ReasoningKind } from "./EffortSlider";

export interface MountedWidget<P> {
  update(props: P): void;
  unmount(): void;
}

// Renders `component` with `props` into `container` until unmounted.
export function mountWidget<P extends object>(container: Element, component: ComponentType<P>, props: P): MountedWidget<P> {
  const root = createRoot(container);
  root.render(createElement(component, props));
  return {
    update: (next) => root.render(createElement(component, next)),
    unmount: () => root.unmount(),
  };
}
