// The session refresh under the page's clock, against the fake shell: when
// it fires, its back-off, one attempt at a time, a sign-out during a
// stalled attempt, and the banner that asks to sign in again.
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { Locator } from "playwright-core";
import { BrowserHarness, until, type FakePage, type Handler } from "./harness";
import { deferred, SESSION_KEY, signedIn, step, storedState, tokenUntil } from "./signed-in";

const harness = new BrowserHarness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

// The page's clock starts at T0; the token expires ten minutes later, so
// the first attempt is due at T0 + 480 s.
const T0 = Date.UTC(2026, 0, 5, 9, 0, 0);
const EXPIRY = T0 + 600_000;
const DUE = EXPIRY - 120_000;
const PAUSED_AT = T0 + 100_000;

async function openSignedIn(refresh: Handler, handlers: Record<string, Handler> = {}) {
  const seeded = signedIn(tokenUntil("access-1", EXPIRY), { auth_session_refresh: refresh, ...handlers }, {
    reducedMotion: "reduce",
    beforeLoad: async (page) => {
      // The account went through setup before, so a new sign-in opens the workspace.
      await page.addInitScript(() => localStorage.setItem("zendrik-desktop.setup.v1", JSON.stringify({ "u-1": "2026-01-01T00:00:00.000Z" })));
      await page.clock.install({ time: T0 });
    },
  });
  const p = await harness.open("", seeded.options);
  await until(async () => (await step(p)) === "workspace", "the workspace");
  await p.page.clock.pauseAt(PAUSED_AT);
  return { p, secrets: seeded.secrets };
}

const refreshes = (p: FakePage) => p.callsOf("auth_session_refresh").length;

// Lets the page take in the answers sent so far: each round trip runs
// after the page's pending messages and their promise callbacks.
async function settle(p: FakePage): Promise<void> {
  for (let i = 0; i < 3; i++) await p.page.evaluate(() => 0);
}

// Moves the page's clock to `at` (ms since T0's epoch) and settles.
async function runTo(p: FakePage, at: number): Promise<void> {
  const now = await p.page.evaluate(() => Date.now());
  await p.page.clock.runFor(at - now);
  await settle(p);
}

async function expectRefreshes(p: FakePage, count: number): Promise<void> {
  await until(() => refreshes(p) >= count, `${count} refresh attempts`);
  await settle(p);
  expect(refreshes(p)).toBe(count);
}

const wake = (p: FakePage, events: string[]) =>
  p.page.evaluate((names) => {
    for (const name of names) (name === "visibilitychange" ? document : window).dispatchEvent(new Event(name));
  }, events);

describe("session refresh", () => {
  test("fires 120 s before the expiry, then by the new token's expiry; focus before that changes nothing", async () => {
    const { p, secrets } = await openSignedIn(() => tokenUntil("access-2", EXPIRY + 600_000));
    await wake(p, ["focus", "online", "visibilitychange"]);
    await runTo(p, DUE - 1_000);
    expect(refreshes(p)).toBe(0);
    await runTo(p, DUE + 1_000);
    await expectRefreshes(p, 1);
    await until(() => JSON.parse(secrets.get(SESSION_KEY) ?? "{}").access_token === "access-2", "the new token kept");
    await runTo(p, DUE + 600_000 - 1_000);
    expect(refreshes(p)).toBe(1);
    await runTo(p, DUE + 600_000 + 1_000);
    await expectRefreshes(p, 2);
    p.assertClean();
    await p.context.close();
  });

  test("failures back off 30 s doubling up to 300 s; focus while backing off tries at once", async () => {
    const { p } = await openSignedIn(() => {
      throw "network: Нет соединения";
    });
    await runTo(p, DUE + 1_000);
    await expectRefreshes(p, 1);
    let last = DUE;
    let count = 1;
    for (const delay of [30, 60, 120, 240, 300, 300]) {
      await runTo(p, last + delay * 1000 - 1_000);
      expect(refreshes(p), `before the ${delay} s wait ended`).toBe(count);
      await runTo(p, last + delay * 1000 + 1_000);
      await expectRefreshes(p, ++count);
      last += delay * 1000;
    }
    await wake(p, ["focus"]);
    await expectRefreshes(p, ++count);
    // The session is kept through the failures.
    expect(await step(p)).toBe("workspace");
    expect(await p.page.locator(".reauth-banner").count()).toBe(0);
    p.assertClean();
    await p.context.close();
  });

  test("one attempt at a time: focus, the network and visibility during a stalled one start no second", async () => {
    const stalled = deferred<unknown>();
    const { p } = await openSignedIn(() => stalled.promise);
    await runTo(p, DUE + 1_000);
    await expectRefreshes(p, 1);
    await wake(p, ["focus", "online", "visibilitychange", "focus"]);
    await settle(p);
    expect(refreshes(p)).toBe(1);
    stalled.resolve(tokenUntil("access-2", EXPIRY + 600_000));
    await settle(p);
    await wake(p, ["focus"]);
    await runTo(p, DUE + 300_000);
    expect(refreshes(p)).toBe(1);
    p.assertClean();
    await p.context.close();
  });

// Clicks `target` once it is there, letting the page's own timers run
// meanwhile (only while no refresh timer is set).
async function clickWhenShown(p: FakePage, target: Locator): Promise<void> {
  await until(async () => {
    await p.page.clock.runFor(500);
    return (await target.count()) > 0;
  }, "the next control");
  await target.click();
}

async function signOutInSettings(p: FakePage): Promise<void> {
  await clickWhenShown(p, p.page.locator('.sidebar [data-view="settings"]'));
  await clickWhenShown(p, p.page.locator('.settings-view__sections [data-section="account"]'));
  await clickWhenShown(p, p.page.getByRole("button", { name: "Выйти на этом устройстве" }));
  await until(async () => (await step(p)) === "welcome", "the welcome page");
}

  test("signing out during a stalled attempt leaves no session when it ends", async () => {
    const stalled = deferred<unknown>();
    const { p, secrets } = await openSignedIn(() => stalled.promise, {
      account_api_request: () => ({ sessions: [] }),
    });
    await runTo(p, DUE + 1_000);
    await expectRefreshes(p, 1);
    await signOutInSettings(p);
    const setsBefore = p.callsOf("secure_store_set").length;
    stalled.resolve(tokenUntil("access-2", EXPIRY + 600_000));
    await settle(p);
    await runTo(p, EXPIRY + 3_600_000);
    expect(p.callsOf("secure_store_set").length).toBe(setsBefore);
    expect(secrets.has(SESSION_KEY)).toBe(false);
    expect(await storedState(p)).toBeNull();
    expect(await step(p)).toBe("welcome");
    expect(refreshes(p)).toBe(1);
    p.assertClean();
    await p.context.close();
  });

  test("a stalled attempt's late answer is dropped after signing in again, and the new session keeps its own timer", async () => {
    const stalled = deferred<unknown>();
    let attempts = 0;
    const NEW_EXPIRY = T0 + 7_200_000;
    const { p, secrets } = await openSignedIn(() => (++attempts === 1 ? stalled.promise : tokenUntil("access-3", NEW_EXPIRY + 3_600_000)), {
      account_api_request: () => ({ sessions: [] }),
      auth_email_start: () => ({ ttl: 600 }),
      auth_email_confirm: () => ({ status: "ok", provider: "email", user: { id: "u-1", email: "ada@example.test" }, token: tokenUntil("access-new", NEW_EXPIRY) }),
    });
    await runTo(p, DUE + 1_000);
    await expectRefreshes(p, 1);
    await signOutInSettings(p);
    await clickWhenShown(p, p.page.getByRole("button", { name: "Начать" }));
    await clickWhenShown(p, p.page.getByLabel("Введите почту"));
    await p.page.getByLabel("Введите почту").fill("ada@example.test");
    await p.page.getByLabel("Введите почту").press("Enter");
    await clickWhenShown(p, p.page.getByLabel("Код из письма"));
    await p.page.getByLabel("Код из письма").fill("123456");
    await p.page.getByLabel("Код из письма").press("Enter");
    await until(async () => (await step(p)) === "workspace", "the workspace again");
    await until(() => JSON.parse(secrets.get(SESSION_KEY) ?? "{}").access_token === "access-new", "the new token stored");

    stalled.resolve(tokenUntil("access-stale", EXPIRY + 600_000));
    await settle(p);
    expect(JSON.parse(secrets.get(SESSION_KEY)!).access_token).toBe("access-new");
    // The new session is refreshed 120 s before its own expiry.
    await runTo(p, NEW_EXPIRY - 121_000);
    expect(refreshes(p)).toBe(1);
    await runTo(p, NEW_EXPIRY - 119_000);
    await expectRefreshes(p, 2);
    await until(() => JSON.parse(secrets.get(SESSION_KEY) ?? "{}").access_token === "access-3", "the new session refreshed");
    p.assertClean();
    await p.context.close();
  });

  test("a refused session shows the banner, stops the attempts, and its button opens the sign-in page", async () => {
    const { p } = await openSignedIn(() => {
      throw "reauth: Сессия Zendrik ID истекла. Войдите снова.";
    });
    expect(await p.page.locator(".reauth-banner").count()).toBe(0);
    await runTo(p, DUE + 1_000);
    await expectRefreshes(p, 1);
    const banner = p.page.locator(".reauth-banner");
    await banner.waitFor();
    expect(await banner.innerText()).toContain("Для продолжения войдите в аккаунт заново.");
    await wake(p, ["focus", "online"]);
    await runTo(p, EXPIRY + 3_600_000);
    expect(refreshes(p)).toBe(1);
    // Still signed in: the record keeps the user.
    expect(JSON.parse((await storedState(p)) ?? "{}").user?.id).toBe("u-1");
    await banner.getByRole("button", { name: "Войти заново" }).click();
    await until(async () => (await step(p)) === "signin", "the sign-in page");
    p.assertClean();
    await p.context.close();
  });
});

describe("reauth banner", () => {
  test("a session whose token is missing from the secure store starts expired, with the banner", async () => {
    const seeded = signedIn(tokenUntil("access-1", Date.now() + 3_600_000));
    seeded.secrets.clear();
    const p = await harness.open("", seeded.options);
    await p.page.locator(".reauth-banner").getByRole("button", { name: "Войти заново" }).waitFor();
    expect(await step(p)).toBe("workspace");
    p.assertClean();
    await p.context.close();
  });
});
