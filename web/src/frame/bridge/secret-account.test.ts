// Secret calls carry the account key current at the time of the call.
import { afterEach, expect, test } from "vitest";
import { setSessionUser } from "../account";
import { createBridge } from "./install";

afterEach(() => {
  setSessionUser(null);
  delete window.__zendrikShell;
});

test("before and after sign-in", async () => {
  const sent: [string, unknown][] = [];
  window.__zendrikShell = {
    invoke: async (cmd, args) => void sent.push([cmd, args]),
    callback: () => 1,
    dropCallback: () => {},
  };
  const bridge = createBridge();
  await bridge.getSecret("k");
  setSessionUser({ id: "u-1", email: "a@b" });
  await bridge.getSecret("k");
  await bridge.setSecret("k", "v");
  setSessionUser({ email: "a@b" });
  await bridge.deleteSecret("k");
  expect(sent).toEqual([
    ["secure_store_get", { key: "k", account: null }],
    ["secure_store_get", { key: "k", account: "u-1" }],
    ["secure_store_set", { payload: { key: "k", value: "v", account: "u-1" } }],
    ["secure_store_delete", { key: "k", account: "a@b" }],
  ]);
});
