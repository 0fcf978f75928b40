// Pieces the account screens share: a labelled field whose first instance
// takes the focus, the field of an e-mailed code and the links under it, the
// error line under a form, and the toast of a failed account action.
import { useEffect, useId, useRef, type InputHTMLAttributes } from "react";
import { accountError, type AccountError } from "../account/records";
import { desktopBridge } from "../frame/bridge/install";
import { t } from "../frame/i18n/language";
import { toast } from "../frame/toast";
import { errorSentence, isRawErrorText } from "../frame/errors/shown";

export const NO_DESKTOP_TEXT = "Авторизация доступна только в desktop-приложении";
// The digits of a code sent by e-mail.
export const CODE_LENGTH = 6;

export function isObj(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// The notice once a sign-in code is sent: it always says where the code
// went. The service's own message is shown when it names the address; a
// message that does not ("Код отправлен") gives way to the notice that does.
export function sentNotice(answer: unknown, address: string): string {
  const message = serviceMessage(answer);
  if (message !== "" && message.toLowerCase().includes(address.toLowerCase())) return message;
  return t("Код отправлен на {email}. Он действует 10 минут.", { email: address });
}

// The notice once a registration code is sent: the service's own message
// when it gives one ("Код регистрации отправлен"), else the sign-in notice.
export function registrationSentNotice(answer: unknown, address: string): string {
  return serviceMessage(answer) || sentNotice(answer, address);
}

function serviceMessage(answer: unknown): string {
  return isObj(answer) && typeof answer.message === "string" ? answer.message.trim() : "";
}

interface FieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "onChange"> {
  label: string;
  value: string;
  onChange: (value: string) => void;
  autoFocusField?: boolean;
}

export function Field({ label, value, onChange, autoFocusField, ...rest }: FieldProps) {
  const id = useId();
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (autoFocusField) input.current?.focus();
  }, [autoFocusField]);
  return (
    <div className="form-field">
      <label htmlFor={id}>{label}</label>
      <input ref={input} id={id} value={value} onChange={(e) => onChange(e.target.value)} {...rest} />
    </div>
  );
}

// A code field, taking the focus.
export function CodeField({ label, value, onChange }: { label: string; value: string; onChange: (value: string) => void }) {
  return (
    <Field
      label={label}
      inputMode="numeric"
      autoComplete="one-time-code"
      maxLength={CODE_LENGTH + 2}
      value={value}
      onChange={onChange}
      autoFocusField
    />
  );
}

// The links under a code form: send the code again, or start over with
// another address.
export function CodeLinks({ busy, onResend, onOtherEmail }: { busy: boolean; onResend: () => void; onOtherEmail: () => void }) {
  return (
    <div className="auth-form__links">
      <button type="button" className="link" disabled={busy} onClick={onResend}>
        Отправить ещё раз
      </button>
      <button type="button" className="link" disabled={busy} onClick={onOtherEmail}>
        Другая почта
      </button>
    </div>
  );
}

export function FormError({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p className="form-error" role="alert">
      {text}
    </p>
  );
}

// The toast title of a failed sign-in by the error's kind.
export function failureTitle(code: string | undefined): string {
  if (code === "denied") return "Вход отменён";
  if (code === "timeout") return "Время истекло";
  if (code === "network") return "Нет соединения";
  return "Не удалось войти";
}

export function failureVariant(code: string | undefined): "default" | "destructive" {
  return code === "denied" || code === "timeout" ? "default" : "destructive";
}

// An account command's rejection as an error, or the desktop-only error
// without the shell's sign-in functions.
export function toAccountError(rejection: unknown): AccountError {
  const error = accountError(rejection);
  // The code stays for the caller; the person reads the message, or a
  // sentence for its kind when the message is none of ours (given back its
  // kind, the mapping sees the native "kind:message" whole).
  const whole = error.code ? `${error.code}:${error.message}` : error.message;
  if (error.message.trim() === "" || isRawErrorText(whole)) error.message = errorSentence(whole);
  return error;
}

export function requireBridge() {
  const bridge = desktopBridge();
  if (!bridge) throw Object.assign(new Error(NO_DESKTOP_TEXT), { code: "config" });
  return bridge;
}

export function toastFailure(title: string, error: AccountError, variant: "default" | "destructive" = "destructive"): void {
  toast({ title, description: error.message || "Попробуйте ещё раз.", variant });
}
