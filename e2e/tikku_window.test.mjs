// The chat's mascot in the real window (support/tikku-checks.mjs): a slow
// reply of the runtime stand-in (token-delay-ms:150) shows the figure while
// it streams and not after its closing scene; with "Присутствие" set to
// "Не отображается" the next slow reply shows none.
//
// Runs in the suite e2e/suites/runtime_window.test.mjs, on its program
// (support/suite.mjs) whose HOME holds the runtime, or by itself under
// tests/support/with-display.sh; ZENDRIK_DESKTOP_BINARY names the program,
// ZENDRIK_RUNTIME_STAND_IN the stand-in runtime.
import { test } from "node:test";

import { FIELD } from "./support/chat.mjs";
import { chooseModel, MODEL, setStandInMode, withRuntime } from "./support/runtime-home.mjs";
import { useAccount } from "./support/suite.mjs";
import { checkTikkuInWindow } from "./support/tikku-checks.mjs";

test("a slow reply shows the mascot while it streams, and none once its presence is off", async () => {
  const { session } = await useAccount("tikku");
  await withRuntime(session, 16384, async (base) => {
    await chooseModel(session, base, 16384, MODEL, `.chat-view ${FIELD}`);
    await checkTikkuInWindow(session, { setMode: setStandInMode });
  });
});
