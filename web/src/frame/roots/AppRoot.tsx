// The application root: one step at a time ("welcome", "signin", "signup",
// "setup", "workspace"), each inside the error boundary. A step change
// fades the old step out, then shows the new one and tells the window its
// mode; the first step's mode is sent at once.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { desktopBridge } from "../bridge/install";
import { ErrorBoundary } from "../errors/ErrorBoundary";
import { Toaster } from "../toast";
import { Workspace } from "../work-shell/Workspace";

export type AppStep = "welcome" | "signin" | "signup" | "setup" | "workspace";
export const STEP_FADE_MS = 180;

// Until first run and sign-in have their screens, the app opens the
// workspace.
export const INITIAL_STEP: AppStep = "workspace";

const StepContext = createContext<(step: AppStep) => void>(() => {});
export const useGoToStep = () => useContext(StepContext);

function sendMode(step: AppStep): void {
  const bridge = desktopBridge();
  if (!bridge) return;
  try {
    // A refused mode changes nothing on the page and is not reported.
    void Promise.resolve(bridge.setMode(step)).catch(() => {});
  } catch {
    // Same for a throwing bridge.
  }
}

function reducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

function StepView({ step }: { step: AppStep }): ReactNode {
  if (step === "workspace") return <Workspace />;
  return <div className="step-placeholder" data-step={step} />;
}

export function AppRoot({ initial = INITIAL_STEP }: { initial?: AppStep }) {
  const [step, setStep] = useState<AppStep>(initial);
  const [fading, setFading] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const shown = useRef(step);

  useEffect(() => {
    sendMode(initial);
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
    // The first step only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const goToStep = useCallback((next: AppStep) => {
    if (next === shown.current) return;
    shown.current = next;
    if (timer.current) clearTimeout(timer.current);
    const show = () => {
      timer.current = null;
      setFading(false);
      setStep(next);
      sendMode(next);
    };
    if (reducedMotion()) {
      show();
      return;
    }
    setFading(true);
    timer.current = setTimeout(show, STEP_FADE_MS);
  }, []);

  return (
    <StepContext.Provider value={goToStep}>
      <div className={fading ? "app-step app-step--fading" : "app-step"} data-step={step}>
        <ErrorBoundary key={step} step={step}>
          <StepView step={step} />
        </ErrorBoundary>
      </div>
      <Toaster />
    </StepContext.Provider>
  );
}
