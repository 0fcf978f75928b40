// The maker's site origin, from app-config/app.json through the build (the
// same value the native side compiles in).
import { shellApi } from "./shell";

declare const __ZENDRIK_SITE_ORIGIN__: string;

export const SITE_ORIGIN: string = __ZENDRIK_SITE_ORIGIN__;

// The maker's site as this run's account addresses use it: the site
// address setting (ZENDRIK_SITE_ORIGIN) when the shell passes one, so that
// the account page opens where sign-in goes; else the built-in origin.
export function accountSiteOrigin(): string {
  const given = shellApi()?.siteOrigin;
  return typeof given === "string" && /^https?:\/\/[^/?#\s]+$/i.test(given) ? given : SITE_ORIGIN;
}

// Where a run's error report is posted: a page of the maker's site, from
// the same file.
declare const __ZENDRIK_SUPPORT_REPORT_URL__: string;
export const SUPPORT_REPORT_URL: string = __ZENDRIK_SUPPORT_REPORT_URL__;

export function isMakerSite(url: string): boolean {
  try {
    return new URL(url).origin === new URL(SITE_ORIGIN).origin;
  } catch {
    return false;
  }
}
