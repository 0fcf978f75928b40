// @vitest-environment node
import { afterEach, expect, test } from "vitest";
import { setEventReceiver, trackEvent } from "./events";

afterEach(() => setEventReceiver(null));

test("events reach the installed receiver only, and a failing receiver stays silent", () => {
  trackEvent("setup_opened");
  const seen: [string, unknown][] = [];
  setEventReceiver((name, props) => seen.push([name, props]));
  trackEvent("setup_step", { step: "theme" });
  trackEvent("setup_skipped");
  setEventReceiver(() => {
    throw new Error("offline");
  });
  expect(() => trackEvent("setup_done")).not.toThrow();
  expect(seen).toEqual([
    ["setup_step", { step: "theme" }],
    ["setup_skipped", {}],
  ]);
});
