// @vitest-environment node
import { describe, expect, test } from "vitest";
import { setupCommandKey } from "./setup-command";

describe("setup command key", () => {
  test.each([
    ["acc-1", "/home/u/proj", "zendrik-desktop.environment.acc-1.%2Fhome%2Fu%2Fproj"],
    ["", "/p", "zendrik-desktop.environment.local.%2Fp"],
    ["a.b@c", "/x/a.b c", "zendrik-desktop.environment.a.b%40c.%2Fx%2Fa.b%20c"],
    ["u", "/проект/я", "zendrik-desktop.environment.u.%2F%D0%BF%D1%80%D0%BE%D0%B5%D0%BA%D1%82%2F%D1%8F"],
  ])("account %j, folder %j", (account, folder, key) => {
    expect(setupCommandKey(account, folder)).toBe(key);
  });
});
