// The sign-in page: Zendrik ID or Yandex ID in the browser, or a code sent
// by e-mail (with a second factor when the account asks for one). A
// failure clears the waiting state and keeps the form; a cancelled browser
// sign-in returns quietly.
import "./texts";
import { useRef, useState, type FormEvent } from "react";
import { signIn, goToStep } from "../account/state";
import { SITE_ORIGIN } from "../frame/site";
import {
  CODE_LENGTH,
  CodeField,
  CodeLinks,
  Field,
  FormError,
  failureTitle,
  failureVariant,
  isObj,
  requireBridge,
  sentNotice,
  toAccountError,
  toastFailure,
} from "./forms";

type Stage = "email" | "code" | "mfa";
type Busy = null | "zendrik" | "yandex" | "email" | "code";

const TITLES: Record<Stage, string> = { email: "Вход", code: "Проверьте почту", mfa: "Подтверждение входа" };

export default function SignIn() {
  const [stage, setStage] = useState<Stage>("email");
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [mfaCode, setMfaCode] = useState("");
  const [busy, setBusy] = useState<Busy>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  // The browser sign-in under way; a cancelled one drops its answer.
  const browserAttempt = useRef(0);

  async function browserSignIn(provider: "zendrik" | "yandex") {
    const mine = ++browserAttempt.current;
    setError(null);
    setBusy(provider);
    try {
      const bridge = requireBridge();
      const hint = email.trim();
      const answer = await bridge.startOAuth({ provider, loginHint: hint === "" ? undefined : hint });
      if (mine !== browserAttempt.current) return;
      await signIn(answer, provider);
    } catch (rejection) {
      if (mine !== browserAttempt.current) return;
      const failure = toAccountError(rejection);
      setBusy(null);
      if (failure.code === "cancelled") return;
      setError(failure.message || "Не удалось выполнить вход");
      toastFailure(failureTitle(failure.code), failure, failureVariant(failure.code));
    }
  }

  async function cancelBrowser() {
    browserAttempt.current += 1;
    setBusy(null);
    try {
      await requireBridge().cancelOAuth();
    } catch {
      // Nothing was waiting.
    }
  }

  async function sendCode(event?: FormEvent) {
    event?.preventDefault();
    const address = email.trim();
    if (address === "" || busy) return;
    setError(null);
    setBusy("email");
    try {
      const answer = await requireBridge().startEmailAuth({ email: address });
      setNotice(sentNotice(answer, address));
      setCode("");
      setStage("code");
    } catch (rejection) {
      const failure = toAccountError(rejection);
      setError(failure.message || "Не удалось отправить код");
      toastFailure("Не удалось отправить код", failure);
    } finally {
      setBusy(null);
    }
  }

  async function confirm(event: FormEvent) {
    event.preventDefault();
    const typed = code.trim();
    const second = mfaCode.trim();
    if (typed.length !== CODE_LENGTH || busy) return;
    if (stage === "mfa" && second.length !== CODE_LENGTH) return;
    setError(null);
    setBusy("code");
    try {
      const payload: Record<string, string> = { email: email.trim(), code: typed };
      if (stage === "mfa") payload.mfaCode = second;
      const answer = await requireBridge().confirmEmailAuth(payload);
      if (isObj(answer) && answer.status === "mfa_required") {
        setMfaCode("");
        setStage("mfa");
        setBusy(null);
        return;
      }
      await signIn(answer, "email");
    } catch (rejection) {
      const failure = toAccountError(rejection);
      setError(failure.message || "Не удалось подтвердить код");
      toastFailure("Не удалось подтвердить код", failure);
      setBusy(null);
    }
  }

  function otherEmail() {
    setStage("email");
    setEmail("");
    setCode("");
    setMfaCode("");
    setError(null);
    setNotice(null);
  }

  const codeReady = code.trim().length === CODE_LENGTH && (stage !== "mfa" || mfaCode.trim().length === CODE_LENGTH);
  const waiting = busy === "zendrik" || busy === "yandex";

  return (
    <main className="signin auth-screen" data-stage={stage}>
      <h1>{TITLES[stage]}</h1>
      {stage === "email" ? (
        <>
          <div className="auth-screen__providers">
            <button type="button" className="button" disabled={busy !== null} onClick={() => void browserSignIn("zendrik")}>
              {busy === "zendrik" ? "Открываем Zendrik ID" : "Продолжить с Zendrik ID"}
            </button>
            <button type="button" className="button" disabled={busy !== null} onClick={() => void browserSignIn("yandex")}>
              {busy === "yandex" ? "Открываем Yandex ID" : "Продолжить с Yandex ID"}
            </button>
          </div>
          {waiting ? (
            <p className="auth-screen__waiting" role="status">
              Подтвердите вход в браузере. Если он спросит, открыть ли Zendrik Desktop, нажмите «Открыть».{" "}
              <button type="button" className="link" onClick={() => void cancelBrowser()}>
                Отменить
              </button>
            </p>
          ) : null}
          <p className="auth-screen__or">или</p>
          <form className="auth-form" onSubmit={(e) => void sendCode(e)} noValidate>
            <Field
              label="Введите почту"
              type="email"
              autoComplete="email"
              value={email}
              onChange={setEmail}
              autoFocusField
              disabled={waiting}
            />
            <button type="submit" className="button button--primary" disabled={busy !== null || email.trim() === ""}>
              {busy === "email" ? "Отправляем код" : "Продолжить с почтой"}
            </button>
            <FormError text={error} />
          </form>
        </>
      ) : (
        <form className="auth-form" onSubmit={(e) => void confirm(e)} noValidate>
          {notice && stage === "code" ? <p className="auth-screen__notice">{notice}</p> : null}
          {stage === "mfa" ? <p className="auth-screen__notice">Введите код из приложения-аутентификатора.</p> : null}
          {stage === "code" ? (
            <CodeField key="code" label="Код из письма" value={code} onChange={setCode} />
          ) : (
            <CodeField key="mfa" label="Код двухфакторной проверки" value={mfaCode} onChange={setMfaCode} />
          )}
          <button type="submit" className="button button--primary" disabled={busy !== null || !codeReady}>
            {busy === "code" ? "Проверяем код" : "Подтвердить"}
          </button>
          <FormError text={error} />
          <CodeLinks busy={busy !== null} onResend={() => void sendCode()} onOtherEmail={otherEmail} />
        </form>
      )}
      <footer className="auth-screen__footer">
        <p>
          Нет аккаунта?{" "}
          <button type="button" className="link" onClick={() => goToStep("signup")}>
            Создать Zendrik ID
          </button>
        </p>
        <p className="auth-screen__legal">
          Продолжая, вы соглашаетесь на обработку данных согласно{" "}
          <a href={`${SITE_ORIGIN}/privacy`} target="_blank" rel="noreferrer">
            политике конфиденциальности
          </a>
        </p>
      </footer>
    </main>
  );
}
