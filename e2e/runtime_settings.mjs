// Settings seeds for the workspace's own runtime start-up. Suites of other
// features switch it off before the workspace shows, so none of them starts
// a runtime of its own or meets another suite's at the default port; the
// runtime suites switch it on with their own addresses.
const SETTINGS_KEY = "zendrik_desktop_settings_v1";

// The what's-new dialog opens by itself on the workspace the first time a
// release runs, over whatever a suite means to click. Every seed below also
// marks the running release's notes as shown unless a mark is stored (the
// release notes' own test stores an older one first). Follows the running
// version and its release date (web/src/frame/whats-new/releases.ts).
const WHATS_NEW_KEY = "zendrik-desktop.whats-new.v1";
const RUNNING_RELEASE_MARK = "0.0.16@2026-10-21";
const RELEASE_NOTES_SEEN_SCRIPT = `if (localStorage.getItem(${JSON.stringify(WHATS_NEW_KEY)}) === null)
  localStorage.setItem(${JSON.stringify(WHATS_NEW_KEY)}, ${JSON.stringify(RUNNING_RELEASE_MARK)});`;

// A script body: merges runtime.autoStart false into the stored settings
// record (and marks the release notes shown, above). The page reads the
// record when it loads, so a reload must follow.
export const AUTO_START_OFF_SCRIPT = `{
  let record = {};
  try { record = JSON.parse(localStorage.getItem(${JSON.stringify(SETTINGS_KEY)}) || "{}") || {}; } catch { record = {}; }
  record.runtime = { ...(record.runtime || {}), autoStart: false };
  localStorage.setItem(${JSON.stringify(SETTINGS_KEY)}, JSON.stringify(record));
  ${RELEASE_NOTES_SEEN_SCRIPT}
}`;

// Sets runtime.autoStart false in the page's stored settings (merged with
// what is there); the page must be reloaded, or not yet past sign-in, for
// the settings store to read it.
export async function runtimeAutoStartOff(session) {
  await session.execute(`${AUTO_START_OFF_SCRIPT} return true;`);
}

// For suites that start on a fresh profile and sign in through the page:
// once the first page is up, the start-up is switched off and the page
// reloads, before any sign-in can reach the workspace.
export async function reloadWithRuntimeAutoStartOff(session, waitFor) {
  const ready = "return document.readyState === 'complete' && !!document.querySelector('.app-step')";
  await waitFor(() => session.execute(ready), { what: "the page", timeoutMs: 60000 });
  await session.execute(`${AUTO_START_OFF_SCRIPT} window.__autoStartOffReload = true; setTimeout(() => location.reload(), 0); return true;`);
  await waitFor(() => session.execute(`return !window.__autoStartOffReload && (${ready.slice("return ".length)})`), {
    what: "the reloaded page", timeoutMs: 60000,
  });
}

// Opens the workspace with these stored settings: once the page has started
// (and written its own settings record), the settings and the application
// state are written together and the page reloads.
export async function seedWorkspaceWithSettings(session, settings, waitFor) {
  await waitFor(() => session.execute("return document.readyState === 'complete' && !!document.querySelector('.app-step')"), {
    what: "the page", timeoutMs: 60000,
  });
  await session.execute(
    `localStorage.setItem(arguments[0], JSON.stringify(arguments[1]));
     ${RELEASE_NOTES_SEEN_SCRIPT}
     localStorage.setItem("zendrik_desktop_state", JSON.stringify({ mode: "normal", user: null, authSession: null, step: "workspace" }));
     setTimeout(() => location.reload(), 0);
     return true;`,
    [SETTINGS_KEY, settings],
  );
  await waitFor(() => session.execute("return window.innerWidth >= 980 && !!document.querySelector('.workspace[data-sidebar=open]')"), {
    timeoutMs: 60000, what: "the workspace",
  });
}
