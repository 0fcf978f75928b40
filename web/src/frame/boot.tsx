// Boot: mark the platform, install the bridge inside the shell, create the
// root, check the deployment profile, render the root page. A failure of
// the last two replaces the page with the reason.
import { StrictMode, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { startSessionRefresh } from "../account/refresh";
import { startAccountState } from "../account/state";
import { startApplyingSettings } from "../settings/apply";
import { sendNativeSettingsAtStart } from "../settings/native";
import { installBridge, desktopBridge } from "./bridge/install";
import { startMcpService } from "../chat/mcp/service";
import { installContextMenu } from "./context-menu";
import { installErrorReporting } from "./errors/report";
import { applyLanguage, storedLanguage } from "./i18n/language";
import { markPlatform } from "./platform";
import { AppRoot } from "./roots/AppRoot";
import { DesignHost, designEditorUrl } from "./roots/DesignHost";
import { errorText } from "./toast";

export const KNOWN_EDITIONS: readonly string[] = ["standard"];
const BAD_PROFILE = "Некорректный профиль поставки";

export interface DeploymentProfile {
  edition: string;
}

let profile: DeploymentProfile | null = null;

export function deploymentProfile(): DeploymentProfile | null {
  return profile;
}

function StartPlaceholder() {
  return (
    <div className="start-placeholder" role="status">
      <span className="start-placeholder__dots" aria-hidden="true">
        <i />
        <i />
        <i />
      </span>
      <span>Подготовка Zendrik…</span>
    </div>
  );
}

function showFailure(container: HTMLElement, root: Root | null, error: unknown): void {
  try {
    root?.unmount();
  } catch {
    // The root may be half torn down already.
  }
  const box = document.createElement("div");
  box.className = "start-failure";
  box.setAttribute("role", "alert");
  box.textContent = "Zendrik не удалось запустить: " + errorText(error);
  container.replaceChildren(box);
}

function rootPage(): ReactNode {
  const editor = designEditorUrl(window.location.search);
  return editor ? <DesignHost url={editor} /> : <AppRoot />;
}

export async function boot(container: HTMLElement): Promise<void> {
  markPlatform();
  installErrorReporting();
  const hasBridge = installBridge();
  installContextMenu();
  applyLanguage(storedLanguage());
  startApplyingSettings();
  let failed = false;
  const root = createRoot(container, {
    // A render failure outside every step's boundary ends the start.
    onUncaughtError: (error) => {
      if (failed) return;
      failed = true;
      showFailure(container, root, error);
    },
  });
  try {
    if (hasBridge) {
      root.render(<StartPlaceholder />);
      const answer = (await desktopBridge()!.deploymentBootstrap()) as Partial<DeploymentProfile> | null;
      if (!answer || typeof answer.edition !== "string" || !KNOWN_EDITIONS.includes(answer.edition)) {
        throw new Error(BAD_PROFILE);
      }
      profile = { edition: answer.edition };
    }
    // The stored step and session (and the token from the secure store)
    // decide the first screen.
    await startAccountState();
    // Usage telemetry, its own chunk, counting from the first screen on.
    if (hasBridge && !designEditorUrl(window.location.search)) void import("./telemetry/start").then((m) => m.startTelemetry(), () => undefined);
    startSessionRefresh();
    root.render(<StrictMode>{rootPage()}</StrictMode>);
    // The dock icon, shortcuts and keep-awake reach the system at start too.
    if (hasBridge && !designEditorUrl(window.location.search)) void sendNativeSettingsAtStart();
    // The account's MCP servers start now and follow every account change.
    if (hasBridge && !designEditorUrl(window.location.search)) startMcpService();
  } catch (error) {
    failed = true;
    showFailure(container, root, error);
  }
}
