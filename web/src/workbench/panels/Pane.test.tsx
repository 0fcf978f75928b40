// A pane that fails to draw says so in a sentence: the pane's own Russian
// text as it is, a crash's library message on a line below a sentence of
// ours, never alone.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, test, vi } from "vitest";
import { PaneBoundary } from "./Pane";

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}

let cleanup: (() => void) | null = null;
afterEach(() => cleanup?.());

function Throws({ thrown }: { thrown: unknown }): null {
  throw thrown;
}

function failing(thrown: unknown): string {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
  act(() =>
    root.render(
      <PaneBoundary label="Файлы" resetKey={1}>
        {() => <Throws thrown={thrown} />}
      </PaneBoundary>,
    ),
  );
  quiet.mockRestore();
  cleanup = () => {
    act(() => root.unmount());
    host.remove();
  };
  return host.querySelector(".workbench-pane-failure__message")?.textContent ?? "";
}

test.each<[string, unknown, (shown: string) => void]>([
  ["a Russian sentence stays as it is", new Error("Файл повреждён."), (shown) => expect(shown).toBe("Файл повреждён.")],
  [
    "a library's message goes below a sentence",
    new TypeError("Cannot read properties of undefined (reading 'x')"),
    (shown) => {
      const [sentence, detail] = shown.split("\n");
      expect(sentence).toMatch(/[А-Яа-я]/);
      expect(sentence).not.toContain("Cannot read");
      expect(detail).toContain("Cannot read properties of undefined");
    },
  ],
  ["a bare code becomes a sentence", new Error("io_error"), (shown) => expect(shown).not.toMatch(/^io_error$/m)],
])("%s", (_name, thrown, check) => {
  check(failing(thrown));
});
