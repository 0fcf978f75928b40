import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, test } from "vitest";
import { App } from "./App";

// React only flushes effects synchronously inside act() when told it runs
// under a test environment.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  document.body.innerHTML = "";
});

test("the root component mounts and shows the product name", () => {
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  act(() => root.render(<App />));
  expect(container.querySelector("h1")?.textContent).toBe("Zendrik Desktop");
  act(() => root.unmount());
  expect(container.innerHTML).toBe("");
});
