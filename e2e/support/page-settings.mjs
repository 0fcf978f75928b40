// The page's stored settings changed the way the settings screens would
// leave them, then the page loaded again so that every screen reads them.
import { waitFor } from "../webdriver.mjs";

const SETTINGS = "zendrik_desktop_settings_v1";

// Merges `settings` ({section: {field: value}}) into the stored settings
// record, chooses `model` when given, and reloads the page; resolves when
// the reloaded page shows `selector`.
export async function reloadWithSettings(session, settings, { model = null, selector = ".workspace", timeoutMs = 60000 } = {}) {
  await session.execute(
    `const [key, settings, model] = arguments;
     const stored = JSON.parse(localStorage.getItem(key) || "{}");
     for (const [section, fields] of Object.entries(settings)) stored[section] = { ...(stored[section] || {}), ...fields };
     localStorage.setItem(key, JSON.stringify(stored));
     if (model !== null) localStorage.setItem("zendrik-desktop.selected-model", JSON.stringify(model));
     window.__beforeSettingsReload = true;
     setTimeout(() => location.reload(), 0);
     return true;`,
    [SETTINGS, settings, model],
  );
  await waitFor(
    () => session.execute("return !window.__beforeSettingsReload && document.readyState === 'complete' && !!document.querySelector(arguments[0]);", [selector]),
    { what: "the page reloaded with its settings", timeoutMs },
  );
}
