// A project made in the side panel ("Создать проект"), its working folder
// chosen in the program's folder dialog (its location typed, as a user
// does, with xdotool) and shown under the project, and a new chat in it.
import assert from "node:assert/strict";

import { visibleWindows, xdotool } from "../x11.mjs";
import { PROJECT_NAME } from "./road.mjs";
import { FIELD, Session, waitFor, WAIT_MS } from "./ui.mjs";

const FOLDER_DIALOG = "Выберите рабочую папку проекта";

export const title = "a project whose folder is chosen in the folder dialog, and a chat in it";

// The side panel's projects of the signed-in account, as stored.
const storedProjects = (session) =>
  session.execute(
    `const state = JSON.parse(localStorage.getItem("zendrik_desktop_state") || "null");
     return JSON.parse(localStorage.getItem("zendrik_desktop_projects_v1:" + state.user.id) || "[]");`,
  );

export async function run(road) {
  const { session } = road;
  await session.click('button[data-view="chat"]');
  await session.click(Session.button("Создать проект"));
  await session.type('input.chat-panel__new-project[aria-label="Название проекта"]', PROJECT_NAME);
  await session.key("Enter");
  const folder = `//div[contains(@class,"chat-folder")][.//button[contains(@class,"chat-folder__name") and normalize-space(.)=${JSON.stringify(PROJECT_NAME)}]]`;
  await session.find(folder, { timeoutMs: WAIT_MS });

  await road.sub("the working folder from the folder dialog", async () => {
    await session.click(`${folder}//button[@aria-label="Действия с проектом"]`);
    await session.click(`${folder}//button[@role="menuitem" and normalize-space(.)="Выбрать рабочую папку"]`);
    const [dialog] = await waitFor(() => {
      const found = visibleWindows(FOLDER_DIALOG);
      return found.length > 0 ? found : null;
    }, { what: "the folder dialog", timeoutMs: WAIT_MS });
    // Keys go to the focused window (GTK ignores keys sent to a window):
    // Ctrl+L opens the dialog's location field, the path is typed, Enter
    // chooses it.
    xdotool("windowactivate", "--sync", dialog);
    xdotool("windowfocus", "--sync", dialog);
    xdotool("key", "ctrl+l");
    xdotool("type", "--delay", "20", road.project);
    xdotool("key", "Return");
    const project = await waitFor(async () => (await storedProjects(session)).find((p) => p.name === PROJECT_NAME && p.path), {
      what: "the project's folder stored", timeoutMs: WAIT_MS,
    }).catch((error) => {
      error.message += `; the folder dialog is ${visibleWindows(FOLDER_DIALOG).length > 0 ? "still open" : "closed"}`;
      throw error;
    });
    assert.equal(project.path, road.project);
    assert.deepEqual(visibleWindows(FOLDER_DIALOG), []);
    road.projectId = project.id;
    // The chosen folder shows under the project's name.
    const shown = `.chat-folder[data-project-id="${project.id}"] [data-project-path]`;
    await waitFor(async () => (await session.execute("return document.querySelector(arguments[0])?.textContent ?? null;", [shown])) === road.project, {
      what: "the project's folder shown", timeoutMs: WAIT_MS,
    });
  });

  await road.sub("a chat in the project", async () => {
    const before = await session.execute("return document.querySelector('.chat-view')?.dataset.chatId ?? null;");
    await session.click(`${folder}//button[@aria-label="Новый чат в проекте"]`);
    road.chatId = await waitFor(async () => {
      const now = await session.execute("return document.querySelector('.chat-view')?.dataset.chatId ?? null;");
      return now !== null && now !== before ? now : null;
    }, { what: "the new chat open", timeoutMs: WAIT_MS });
    await session.find(`.chat-view[data-chat-id="${road.chatId}"] ${FIELD}`, { timeoutMs: WAIT_MS });
  });
}
