// The application root: one step at a time ("welcome", "signin", "signup",
// "setup", "workspace"), each inside the error boundary. The step follows
// the account's step store; a step change fades the old step out, then
// shows the new one and tells the window its mode; the first step's mode is
// sent at once. Welcome is part of the main chunk; sign-in, registration
// and setup load on demand.
import { createContext, lazy, Suspense, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { accountState, goToStep as storeStep, subscribeAccountState } from "../../account/state";
import { ReauthBanner } from "../../account/ReauthBanner";
import { Welcome } from "../../account/Welcome";
import { desktopBridge } from "../bridge/install";
import { ErrorBoundary } from "../errors/ErrorBoundary";
import { Toaster } from "../toast";
import { Workspace } from "../work-shell/Workspace";

export type AppStep = "welcome" | "signin" | "signup" | "setup" | "workspace";
export const STEP_FADE_MS = 180;

const SignIn = lazy(() => import("../../signin/SignIn"));
const SignUp = lazy(() => import("../../signin/SignUp"));
const Setup = lazy(() => import("../../setup/Setup"));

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
  if (step === "welcome") return <Welcome />;
  const Screen = step === "signin" ? SignIn : step === "signup" ? SignUp : Setup;
  return (
    <Suspense fallback={<div className="step-placeholder" data-step={step} />}>
      <Screen />
    </Suspense>
  );
}

export function AppRoot({ initial }: { initial?: AppStep } = {}) {
  initial ??= accountState().step;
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

  const showStep = useCallback((next: AppStep) => {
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

  // The store decides the step; screens ask it through the context.
  useEffect(() => subscribeAccountState((next) => showStep(next.step)), [showStep]);
  const goToStep = useCallback((next: AppStep) => storeStep(next), []);

  return (
    <StepContext.Provider value={goToStep}>
      {step === "workspace" ? <ReauthBanner /> : null}
      <div className={fading ? "app-step app-step--fading" : "app-step"} data-step={step}>
        <ErrorBoundary key={step} step={step}>
          <StepView step={step} />
        </ErrorBoundary>
      </div>
      <Toaster />
    </StepContext.Provider>
  );
}
