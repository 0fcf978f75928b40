// The workbench on the road's project: out.txt, which step 5's command
// wrote, opens from the files tree (its preview shows "hi"), a double
// click opens it in a file tab, an edit there saved with Ctrl+S reaches the
// disk and the tab is no longer marked unsaved. Then a committed file
// edited in two places through its file tab shows two hunks in the changes
// tab beside out.txt; accepting the second puts exactly that hunk in the
// index, and a comment on one of its lines reaches the composer.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

import { clickRow, ctrl, ctrlShift, doubleClick, EDITOR, editorText, fileRow, inPreview, keyActions, onScreen, openFilesTab, showsText, typeAtEnd, typeKeys, visibleTabTitles } from "../support/workbench.mjs";
import { openProjectChat, waitFor, WAIT_MS } from "./ui.mjs";

export const title = "out.txt opens from the files tree, is edited in its tab and saved with Ctrl+S; a committed file's two edits are two hunks, one accepted and one commented";

const STEPS = Array.from({ length: 20 }, (_, i) => `step ${i + 1}`).join("\n");

function git(folder, ...args) {
  const done = spawnSync("git", ["-C", folder, "-c", "user.name=Road", "-c", "user.email=road@example.test", ...args], { encoding: "utf8" });
  if (done.status !== 0) throw new Error(`git ${args.join(" ")}: ${done.stderr}`);
  return done.stdout;
}

const HUNK = (n) => `//div[contains(@class,"changes-diff__hunk")][@data-hunk="${n - 1}"]`;

export async function run(road) {
  const { session } = road;
  const out = path.join(road.project, "out.txt");
  if (!existsSync(out)) throw new Error("out.txt is missing: step 5's command writes it");
  const chatId = await openProjectChat(road);

  await road.sub("the files tree and out.txt's preview", async () => {
    await openFilesTab(session, chatId);
    await clickRow(session, fileRow("out.txt"));
    await inPreview(session, `return preview.querySelector(".cm-editor") && text.includes("hi");`, 'out.txt\'s preview with "hi"');
  });

  await road.sub("out.txt edited in its tab and saved with Ctrl+S", async () => {
    await doubleClick(session, fileRow("out.txt"));
    await waitFor(async () => (await editorText(session)) === "hi", { what: "out.txt in its tab's editor", timeoutMs: WAIT_MS });
    await typeAtEnd(session, " there");
    await waitFor(async () => (await visibleTabTitles(session)).includes("out.txt •"), { what: "the tab marked unsaved", timeoutMs: WAIT_MS });
    await ctrl(session, "s");
    await waitFor(() => readFileSync(out, "utf8") === "hi there", { what: "the edit on disk", timeoutMs: WAIT_MS }).catch((error) => {
      error.message += `; out.txt holds ${JSON.stringify(readFileSync(out, "utf8"))}`;
      throw error;
    });
    await waitFor(async () => (await visibleTabTitles(session)).includes("out.txt"), { what: "the tab no longer marked unsaved", timeoutMs: WAIT_MS });
    assert.equal(readFileSync(out, "utf8"), "hi there");
  });

  await road.sub("a committed file edited in two places shows two hunks beside out.txt", async () => {
    const steps = path.join(road.project, "steps.txt");
    writeFileSync(steps, STEPS);
    git(road.project, "add", "steps.txt");
    git(road.project, "commit", "-q", "-m", "Шаги");
    await openFilesTab(session, chatId);
    await clickRow(session, '//*[contains(@class,"files-pane__head")]//button[normalize-space(.)="Обновить"]');
    await doubleClick(session, fileRow("steps.txt"));
    await waitFor(async () => (await editorText(session)) === STEPS, { what: "steps.txt in its tab's editor", timeoutMs: WAIT_MS });
    await clickRow(session, EDITOR);
    await ctrl(session, "\uE011");
    await typeKeys(session, "first ");
    await ctrl(session, "End");
    await typeKeys(session, " done");
    await ctrl(session, "s");
    await waitFor(() => readFileSync(steps, "utf8").endsWith("step 20 done") && readFileSync(steps, "utf8").startsWith("first step 1"), { what: "both edits on disk", timeoutMs: WAIT_MS });
    // The changes tab: Ctrl+Shift+G from the composer.
    await session.click(`.chat-view[data-chat-id="${chatId}"] textarea[aria-label="Сообщение"]`, { timeoutMs: WAIT_MS });
    await ctrlShift(session, "G");
    await onScreen(session, '.changes-files__file[data-path="out.txt"]');
    // The tab has read the changes and chosen its first file, and the
    // repository panel above the list has drawn its status and its
    // pull-request note, so the rows stay where they are for the click.
    await onScreen(session, '.changes-files__file[aria-selected="true"]');
    await onScreen(session, ".repository-panel .pull-request__note");
    await clickRow(session, '.changes-files__file[data-path="steps.txt"]');
    await onScreen(session, HUNK(2));
    const hunks = await session.execute(`return [...document.querySelectorAll(".changes-diff__hunk")].filter((h) => h.getClientRects().length > 0).length;`);
    assert.equal(hunks, 2);
  });

  await road.sub("«Принять» on the second hunk puts exactly that hunk in the index", async () => {
    await clickRow(session, `${HUNK(2)}//button[normalize-space(.)="Принять"]`);
    await onScreen(session, `${HUNK(2)}//button[normalize-space(.)="Принят"]`);
    const cached = git(road.project, "diff", "--cached", "--no-color", "--", "steps.txt");
    const hunk = cached.slice(cached.indexOf("@@"));
    assert.deepEqual(hunk.split("\n").slice(1), [
      " step 17",
      " step 18",
      " step 19",
      "-step 20",
      "\\ No newline at end of file",
      "+step 20 done",
      "\\ No newline at end of file",
      "",
    ]);
    assert.match(hunk, /^@@ -17,4 \+17,4 @@/);
  });

  await road.sub("a line comment reaches the composer", async () => {
    await clickRow(session, '//div[contains(@class,"changes-diff__line")][.//span[contains(@class,"changes-diff__text") and .="+step 20 done"]]//button');
    await clickRow(session, ".changes-diff__editor textarea");
    await typeKeys(session, "Почему done?");
    await keyActions(session, [{ type: "keyDown", value: "\uE007" }, { type: "keyUp", value: "\uE007" }]);
    await waitFor(() => showsText(session, "Комментарий добавлен в чат"), { what: "the comment sent", timeoutMs: WAIT_MS });
    await waitFor(() => showsText(session, "steps.txt:20 — Почему done?"), { what: "the comment among the composer's attachments", timeoutMs: WAIT_MS });
  });
}
