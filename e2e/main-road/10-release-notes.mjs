// Step 10: what changed in this release. The notification centre in the
// sidebar's footer lists the releases under "Обновления"; the earlier
// release's video plays in the window from its app:// bytes and closes
// with "Закрыть видео"; Escape closes the centre.
import assert from "node:assert/strict";

import { buttonIn, shows, waitFor, WAIT_MS } from "./ui.mjs";

export const title = "the notification centre lists the releases and a release video plays";

const CENTRE_BUTTON = '.sidebar [aria-label="Уведомления"]';

export async function run(road) {
  const { session } = road;
  const count = (selector) => session.execute("return document.querySelectorAll(arguments[0]).length;", [selector]);

  await road.sub("the centre's updates list this release and the one before", async () => {
    // The step before ends in the settings, which fold the side panel.
    if (await session.execute("return !!document.querySelector('.workspace[data-sidebar=collapsed]');")) await session.click(".top-bar__sidebar");
    await shows(session, CENTRE_BUTTON, "the notification centre's button");
    await session.click(CENTRE_BUTTON);
    await shows(session, ".notification-centre", "the notification centre");
    await session.click(buttonIn("notification-centre__tabs", "Обновления"));
    const ids = () => session.execute("return [...document.querySelectorAll('.notification-centre__item')].map((i) => i.dataset.id);");
    await waitFor(async () => (await ids()).length === 2, { what: "the update entries", timeoutMs: WAIT_MS });
    assert.deepEqual(await ids(), ["release:0.0.16", "release:0.0.15"]);
  });

  await road.sub("the earlier release's video plays and closes; Escape closes the centre", async () => {
    await session.click('.notification-centre [data-id="release:0.0.15"] .notification-centre__video');
    const state = () =>
      session.execute(`const v = document.querySelector(".video-player video");
        return v && { time: v.currentTime, error: v.error && v.error.code, src: v.currentSrc || v.src };`);
    const playing = await waitFor(async () => {
      const now = await state();
      if (now?.error) return now;
      return now && now.time > 0.5 ? now : null;
    }, { what: "the video past 0.5 s", timeoutMs: WAIT_MS });
    assert.equal(playing.error, null, JSON.stringify(playing));
    assert.match(playing.src, /^blob:/);
    await session.click("[aria-label='Закрыть видео']");
    await waitFor(async () => (await count(".video-player")) === 0, { what: "the player closed", timeoutMs: WAIT_MS });
    if ((await count(".notification-centre")) > 0) {
      await session.key("Escape");
      await waitFor(async () => (await count(".notification-centre")) === 0, { what: "the centre closed", timeoutMs: WAIT_MS });
    }
  });
}
