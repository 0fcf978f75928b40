// The welcome page: the application's mark, "Zendrik для {platform}" and
// one button that opens the sign-in page. It stays in the main chunk so a
// new profile's first screen needs nothing loaded on demand.
import { useEffect, useRef } from "react";
import { currentPlatform } from "../frame/platform";
import "./texts";
import { goToStep } from "./state";

const PLATFORM_NAMES: Record<string, string> = { linux: "Linux", macos: "macOS", windows: "Windows" };

export function platformName(): string | null {
  return PLATFORM_NAMES[currentPlatform()] ?? null;
}

export function Welcome() {
  const start = useRef<HTMLButtonElement>(null);
  useEffect(() => start.current?.focus(), []);
  const name = platformName();
  return (
    <main className="welcome auth-screen">
      <div className="auth-screen__mark" aria-hidden="true">
        Z
      </div>
      <h1 className="welcome__title">
        {name ? (
          <>
            Zendrik <em>для</em> <span data-no-translate>{name}</span>
          </>
        ) : (
          "Zendrik Desktop"
        )}
      </h1>
      <p className="welcome__lead">Самый быстрый способ работать с ИИ локально</p>
      <button ref={start} type="button" className="button button--primary" onClick={() => goToStep("signin")}>
        Начать
      </button>
    </main>
  );
}
