// What the account section's forms share: the signed-in user, and one
// action runner per form that keeps its button busy, shows the result line
// or the failure under the form and as a toast.
import { useEffect, useRef, useState } from "react";
import { accountState, subscribeAccountState } from "../../../account/state";
import type { UserRecord } from "../../../account/records";
import { t } from "../../../frame/i18n/language";
import { errorText, toast } from "../../../frame/toast";

export function useUser(): UserRecord | null {
  const [user, setUser] = useState(() => accountState().user);
  useEffect(() => subscribeAccountState((next) => setUser(next.user)), []);
  return user;
}

export interface FailureTexts {
  // The toast's title.
  title: string;
  // The line under the form; the error's own text when absent.
  line?: string;
}

export interface Action {
  busy: boolean;
  error: string | null;
  done: string | null;
  run<T>(work: () => Promise<T>, failure: FailureTexts, done?: (value: T) => string | null): Promise<T | undefined>;
  clear(): void;
}

export function useAction(): Action {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return {
    busy,
    error,
    done,
    clear() {
      setError(null);
      setDone(null);
    },
    async run(work, failure, doneText) {
      setBusy(true);
      setError(null);
      setDone(null);
      try {
        const value = await work();
        if (mounted.current) setDone(doneText ? doneText(value) : null);
        return value;
      } catch (rejection) {
        const message = errorText(rejection);
        if (mounted.current) setError(failure.line ? t(failure.line) : message);
        toast({ title: t(failure.title), description: message, variant: "destructive" });
        return undefined;
      } finally {
        if (mounted.current) setBusy(false);
      }
    },
  };
}

// The result line (or the failure) under a form.
export function ActionLines({ action }: { action: Action }) {
  return (
    <>
      {action.error ? (
        <p className="form-error" role="alert">
          {action.error}
        </p>
      ) : null}
      {action.done ? (
        <p className="form-done" role="status">
          {action.done}
        </p>
      ) : null}
    </>
  );
}

export function isObj(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
