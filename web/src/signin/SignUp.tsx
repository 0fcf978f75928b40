// The registration page: a work e-mail and the code sent to it, then the
// name, login and password with the two consents. The documents are shown
// as their texts (each PDF form opens in the app's PDF view); at
// submission the shown texts are hashed again and the registration refused
// when they are not the editions this build ships. Success signs in like a
// sign-in.
import "./texts";
import { lazy, Suspense, useId, useRef, useState, type FormEvent, type RefObject } from "react";
import { isEmailShape, loginSlug } from "../account/records";
import { goToStep, signIn } from "../account/state";
import { t } from "../frame/i18n/language";
import { toast } from "../frame/toast";
import { CODE_LENGTH, CodeField, CodeLinks, Field, FormError, isObj, registrationSentNotice, requireBridge, toAccountError } from "./forms";
import { EDITION_CHANGED_TEXT, LEGAL_DOCUMENTS, legalObjectOf, matchesCurrent, type ShownDocument } from "./legal";

type Stage = "email" | "code" | "details";
type Busy = null | "email" | "code" | "create";

export const EMAIL_SHAPE_TEXT = "Введите почту в виде name@example.com.";
export const DETAILS_TEXT = "Заполните имя, логин и пароль от 8 символов.";
export const TERMS_TEXT = "Примите пользовательское соглашение.";

const LegalDocumentDialog = lazy(() => import("./legal-viewer"));

// One legal document as shown: its text exactly as shipped (never
// translated), its edition and its PDF form, opened in a dialog over the
// page (the shell opens no other window).
function LegalText({ name, shownRef }: { name: "terms" | "consent"; shownRef: RefObject<HTMLDivElement | null> }) {
  const document = LEGAL_DOCUMENTS[name];
  const [pdfShown, setPdfShown] = useState(false);
  return (
    <>
      <details className="legal-document" data-document={name}>
        <summary>{t("{title}, редакция {version}", { title: t(document.title), version: document.version })}</summary>
        <div ref={shownRef} className="legal-document__text" data-no-translate="" data-version={document.version}>
          {document.text}
        </div>
        <a
          href={document.pdfPath}
          onClick={(event) => {
            event.preventDefault();
            setPdfShown(true);
          }}
        >
          PDF-версия
        </a>
      </details>
      {pdfShown ? (
        <Suspense fallback={null}>
          <LegalDocumentDialog name={name} onClose={() => setPdfShown(false)} />
        </Suspense>
      ) : null}
    </>
  );
}

function shownDocument(element: HTMLDivElement | null): ShownDocument {
  return { version: element?.dataset.version ?? "", text: element?.textContent ?? "" };
}

export default function SignUp() {
  const [stage, setStage] = useState<Stage>("email");
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [verification, setVerification] = useState("");
  const [name, setName] = useState("");
  const [login, setLogin] = useState("");
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [termsAccepted, setTermsAccepted] = useState(false);
  const [profileConsent, setProfileConsent] = useState(false);
  const [busy, setBusy] = useState<Busy>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const termsShown = useRef<HTMLDivElement>(null);
  const consentShown = useRef<HTMLDivElement>(null);
  const passwordId = useId();

  // A failure under the form and as a toast.
  function fail(title: string, message: string) {
    setError(message);
    toast({ title, description: message === title ? undefined : message, variant: "destructive" });
  }

  async function sendCode(event?: FormEvent) {
    event?.preventDefault();
    if (busy) return;
    const address = email.trim();
    if (!isEmailShape(address)) {
      fail(EMAIL_SHAPE_TEXT, EMAIL_SHAPE_TEXT);
      return;
    }
    setError(null);
    setBusy("email");
    try {
      const answer = await requireBridge().registerEmailStart({ email: address });
      setNotice(registrationSentNotice(answer, address));
      setCode("");
      setStage("code");
    } catch (rejection) {
      const failure = toAccountError(rejection);
      fail("Не удалось отправить код", failure.message || "Не удалось отправить код");
    } finally {
      setBusy(null);
    }
  }

  async function confirmCode(event: FormEvent) {
    event.preventDefault();
    const typed = code.trim();
    if (typed.length !== CODE_LENGTH || busy) return;
    setError(null);
    setBusy("code");
    try {
      const answer = await requireBridge().registerEmailConfirm({ email: email.trim(), code: typed });
      const token = isObj(answer) ? answer.email_verification_token : undefined;
      if (typeof token !== "string" || token === "") throw new Error("Не удалось подтвердить код");
      setVerification(token);
      setStage("details");
    } catch (rejection) {
      const failure = toAccountError(rejection);
      fail("Не удалось подтвердить код", failure.message || "Не удалось подтвердить код");
    } finally {
      setBusy(null);
    }
  }

  async function create(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    const address = email.trim();
    const username = loginSlug(login, address);
    if (name.trim().length < 2 || username.length < 3 || [...password].length < 8) {
      fail(DETAILS_TEXT, DETAILS_TEXT);
      return;
    }
    if (!termsAccepted) {
      fail(TERMS_TEXT, TERMS_TEXT);
      return;
    }
    setError(null);
    setBusy("create");
    try {
      const legal = await legalObjectOf(
        { terms: shownDocument(termsShown.current), consent: shownDocument(consentShown.current) },
        profileConsent,
      ).catch(() => null);
      if (legal === null || !matchesCurrent(legal)) {
        fail(EDITION_CHANGED_TEXT, EDITION_CHANGED_TEXT);
        setBusy(null);
        return;
      }
      const answer = await requireBridge().registerComplete({
        email: address,
        emailVerificationToken: verification,
        name: name.trim(),
        username,
        password,
        legal,
      });
      await signIn(answer, "email");
    } catch (rejection) {
      const failure = toAccountError(rejection);
      fail("Не удалось создать аккаунт", failure.message || "Не удалось создать аккаунт");
      setBusy(null);
    }
  }

  function otherEmail() {
    setStage("email");
    setEmail("");
    setCode("");
    setError(null);
    setNotice(null);
  }

  const slug = loginSlug(login, email.trim());

  return (
    <main className="signup auth-screen" data-stage={stage}>
      <h1>Регистрация</h1>
      {stage === "email" ? (
        <form className="auth-form" onSubmit={(e) => void sendCode(e)} noValidate>
          <Field label="Рабочая почта" type="email" autoComplete="email" value={email} onChange={setEmail} autoFocusField />
          <button type="submit" className="button button--primary" disabled={busy !== null || email.trim() === ""}>
            {busy === "email" ? "Отправляем код" : "Получить код"}
          </button>
          <FormError text={error} />
        </form>
      ) : stage === "code" ? (
        <form className="auth-form" onSubmit={(e) => void confirmCode(e)} noValidate>
          {notice ? <p className="auth-screen__notice">{notice}</p> : null}
          <CodeField label="Код из письма" value={code} onChange={setCode} />
          <button type="submit" className="button button--primary" disabled={busy !== null || code.trim().length !== CODE_LENGTH}>
            {busy === "code" ? "Проверяем код" : "Подтвердить"}
          </button>
          <FormError text={error} />
          <CodeLinks busy={busy !== null} onResend={() => void sendCode()} onOtherEmail={otherEmail} />
        </form>
      ) : (
        <form className="auth-form" onSubmit={(e) => void create(e)} noValidate>
          <Field label="Имя" autoComplete="name" value={name} onChange={setName} autoFocusField />
          <Field label="Логин" autoComplete="username" value={login} onChange={setLogin} placeholder={loginSlug("", email.trim())} />
          <p className="auth-screen__notice" data-login-preview="">
            {t("Ваш адрес в Zendrik: @{login}", { login: slug })}
          </p>
          <div className="form-field">
            <label htmlFor={passwordId}>Пароль</label>
            <div className="password-field">
              <input
                id={passwordId}
                type={showPassword ? "text" : "password"}
                autoComplete="new-password"
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
              <button type="button" className="link" onClick={() => setShowPassword((shown) => !shown)}>
                {showPassword ? "Скрыть" : "Показать"}
              </button>
            </div>
          </div>
          <label className="consent">
            <input type="checkbox" checked={termsAccepted} onChange={(e) => setTermsAccepted(e.target.checked)} />
            Принимаю пользовательское соглашение
          </label>
          <LegalText name="terms" shownRef={termsShown} />
          <label className="consent">
            <input type="checkbox" checked={profileConsent} onChange={(e) => setProfileConsent(e.target.checked)} />
            Добровольно разрешаю обработку дополнительных данных профиля. Необязательно для регистрации.
          </label>
          <LegalText name="consent" shownRef={consentShown} />
          <button type="submit" className="button button--primary" disabled={busy !== null}>
            {busy === "create" ? "Создаём аккаунт" : "Создать аккаунт"}
          </button>
          <FormError text={error} />
        </form>
      )}
      <footer className="auth-screen__footer">
        <p>
          Уже есть аккаунт?{" "}
          <button type="button" className="link" disabled={busy !== null} onClick={() => goToStep("signin")}>
            Войти
          </button>
        </p>
      </footer>
    </main>
  );
}
