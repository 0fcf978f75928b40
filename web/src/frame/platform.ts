// Marks the document root with the platform the page runs on, so styles
// and the chrome can follow it.
import { shellApi } from "./shell";

export type Platform = "macos" | "windows" | "linux" | "unknown";

export function detectPlatform(nav: Pick<Navigator, "platform" | "userAgent"> = navigator): Platform {
  const agent = nav.userAgent || "";
  if (/Android|iPhone|iPad|iPod|Mobile/i.test(agent)) return "unknown";
  const platform = `${nav.platform || ""} ${agent}`;
  if (/Mac/i.test(platform)) return "macos";
  if (/Win/i.test(platform)) return "windows";
  if (/Linux|X11/i.test(platform)) return "linux";
  return "unknown";
}

export function markPlatform(): Platform {
  const platform = detectPlatform();
  const root = document.documentElement;
  root.dataset.platform = platform;
  const inShell = shellApi() !== undefined;
  if (inShell && platform === "macos") root.setAttribute("data-native-titlebar", "");
  if (inShell && platform === "windows") root.dataset.windowControls = "true";
  if ("scrollRestoration" in history) history.scrollRestoration = "manual";
  return platform;
}

export function currentPlatform(): Platform {
  return (document.documentElement.dataset.platform as Platform | undefined) ?? "unknown";
}
