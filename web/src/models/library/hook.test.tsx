// A component reading the library shows each change of its state.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, test } from "vitest";
import { makeRig } from "../../../test/model-library";
import { replaceModelLibrary, useModelLibrary } from "./index";

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}

function Installed() {
  const state = useModelLibrary();
  return <p>{state.installed.map((m) => m.name).join(",") || "none"}</p>;
}

test("the hook follows the library's state", async () => {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  const rig = makeRig();
  const restore = replaceModelLibrary(rig.library);
  const host = document.createElement("div");
  const root = createRoot(host);
  act(() => root.render(<Installed />));
  expect(host.textContent).toBe("none");
  rig.runtime.list = [{ id: "m1", name: "qwen3:8b" }];
  await act(() => rig.library.refreshInstalled());
  expect(host.textContent).toBe("qwen3:8b");
  act(() => root.unmount());
  restore();
});
