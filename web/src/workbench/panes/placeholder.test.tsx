// The side tabs whose features come in a later version name themselves and
// say so in one line, in Russian and, through the translation table, in
// English.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, test } from "vitest";
import { COMING_LATER } from "../../frame/ComingLater";
import { hasCyrillic, translateText } from "../../frame/i18n/translate";
import type { WorkbenchKind } from "../kinds";
import { PANE_LOADERS } from "../panes";

describe("panes of features still to come", () => {
  test.each([
    ["kiv", "KIV"],
    ["notes", "Заметки"],
    ["draw", "Draw"],
    ["browser", "Браузер"],
  ] as const)("the %s pane names its kind and says it comes later", async (kind: WorkbenchKind, label) => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    const { default: Pane } = await PANE_LOADERS[kind]();
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(<Pane tab={{ id: `${kind}-1`, kind }} context={{} as never} />));
    expect(host.querySelector("h3")?.textContent).toBe(label);
    expect(host.querySelector("[data-coming-later]")?.textContent).toBe(COMING_LATER);
    act(() => root.unmount());
  });

  test("the line has its English", () => {
    expect(hasCyrillic(translateText(COMING_LATER))).toBe(false);
  });
});
