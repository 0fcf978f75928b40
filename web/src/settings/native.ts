// The settings bound to the system: a switch stores the new value, calls
// the shell and stores what it answers (the opposite when the call fails);
// keep-awake calls run one after the other.
import { desktopBridge } from "../frame/bridge/install";
import { errorText, toast } from "../frame/toast";
import { readSettings, updateSettings } from "./store";

export const KEEP_AWAKE_UNCONFIRMED = "ОС не подтвердила изменение защиты от сна.";
export const KEEP_AWAKE_FAILED = "Не удалось изменить защиту от сна.";

export async function setNativeSwitch(path: string, on: boolean, call: "setLaunchAtLogin" | "setMenuBar"): Promise<void> {
  updateSettings(path, on);
  try {
    const answer = await desktopBridge()?.[call](on);
    updateSettings(path, typeof answer === "boolean" ? answer : on);
  } catch {
    updateSettings(path, !on);
  }
}

let keepAwakeChain: Promise<void> = Promise.resolve();

// Resolves once this change (and every one before it) is settled.
export function setKeepAwake(on: boolean): Promise<void> {
  updateSettings("desktop.keepAwake", on);
  const run = async () => {
    try {
      const answer = await desktopBridge()?.setKeepAwake(on);
      if (answer !== on) throw new Error(KEEP_AWAKE_UNCONFIRMED);
    } catch (error) {
      if (on) {
        toast({ title: KEEP_AWAKE_FAILED, description: errorText(error), variant: "destructive" });
        updateSettings("desktop.keepAwake", false);
      }
    }
  };
  keepAwakeChain = keepAwakeChain.then(run);
  return keepAwakeChain;
}

// On opening the settings: the stored launch-at-login and tray values go to
// the system, then what the system reports is stored.
export async function syncDesktopSettings(): Promise<void> {
  const bridge = desktopBridge();
  if (!bridge) return;
  const { launchAtLogin, menuBar } = readSettings().desktop;
  await Promise.resolve(bridge.setLaunchAtLogin(launchAtLogin)).catch(() => {});
  await Promise.resolve(bridge.setMenuBar(menuBar)).catch(() => {});
  try {
    const answer = (await bridge.getDesktopSettings()) as { launchAtLogin?: unknown; menuBar?: unknown } | null;
    if (typeof answer?.launchAtLogin === "boolean") updateSettings("desktop.launchAtLogin", answer.launchAtLogin);
    if (typeof answer?.menuBar === "boolean") updateSettings("desktop.menuBar", answer.menuBar);
  } catch {
    // The stored values stay.
  }
}

// Both global shortcuts to the shell; answers the refusal's text or null.
export async function applyShortcuts(quick: string, voice: string): Promise<string | null> {
  const bridge = desktopBridge();
  const before = readSettings().desktop;
  updateSettings("desktop.quickAccessShortcut", quick);
  updateSettings("desktop.voiceShortcut", voice);
  if (!bridge) return null;
  try {
    await bridge.setGlobalShortcuts({ quickAccessShortcut: quick, voiceShortcut: voice });
    return null;
  } catch (error) {
    updateSettings("desktop.quickAccessShortcut", before.quickAccessShortcut);
    updateSettings("desktop.voiceShortcut", before.voiceShortcut);
    return errorText(error);
  }
}

// Dock icon: sent as chosen; a refusal changes nothing.
export function sendDockIcon(icon: string): void {
  const bridge = desktopBridge();
  if (!bridge) return;
  try {
    void Promise.resolve(bridge.setDockIcon(icon)).catch(() => {});
  } catch {
    // Same for a throwing bridge.
  }
}

// At start the system gets the stored dock icon, both shortcuts and the
// keep-awake flag (they are otherwise sent only when changed). A refused
// shortcut is only logged, since no choice is on screen to show it under;
// keep-awake follows its own rules (a failure while on shows its texts and
// switches the setting off).
export async function sendNativeSettingsAtStart(): Promise<void> {
  const bridge = desktopBridge();
  if (!bridge) return;
  const { dockIcon, desktop } = readSettings();
  sendDockIcon(dockIcon);
  const shortcuts = (async () => {
    try {
      await bridge.setGlobalShortcuts({ quickAccessShortcut: desktop.quickAccessShortcut, voiceShortcut: desktop.voiceShortcut });
    } catch (error) {
      console.warn("[shortcuts]", errorText(error));
    }
  })();
  await Promise.all([shortcuts, setKeepAwake(desktop.keepAwake)]);
}
