// The shell's internal script interface, injected into the main world of
// app pages before any page script runs. Outside the desktop shell (a plain
// browser) it is absent and the page runs without native commands.
export interface ShellEventRecord {
  event: string;
  id: number;
  payload: unknown;
}

export interface ShellApi {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  callback(fn: (record: ShellEventRecord) => void, once?: boolean): number;
  dropCallback(id: number): void;
  // The catalogue commands the native side binds in this build (plug-in
  // commands are not listed). Absent when the shell does not say; every
  // command is then tried.
  readonly commands?: readonly string[];
  // The maker's site origin that the native side's account addresses use
  // (the site address setting, else the built-in origin). Absent when the
  // shell does not say.
  readonly siteOrigin?: string;
}

declare global {
  interface Window {
    __zendrikShell?: ShellApi;
  }
}

export function shellApi(): ShellApi | undefined {
  return typeof window === "undefined" ? undefined : window.__zendrikShell;
}
