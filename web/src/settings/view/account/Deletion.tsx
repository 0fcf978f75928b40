// "Удалить аккаунт?": the password first asks the account service for a
// code by e-mail, then the password and that code confirm the deletion. The
// deletion request is sent once (a refused session is never refreshed and
// resent here); an answer that does not confirm it says so.
import { useState, type FormEvent } from "react";
import { accountRequest } from "../../../account/requests";
import { ActionLines, isObj, useAction } from "./action";
import { AccountField, FormButtons } from "./fields";

const CONFIRMED_STATUSES = new Set(["accepted", "pending", "queued", "scheduled", "requested", "deleted", "ok"]);

export interface DeletionResult {
  confirmed: boolean;
  requestId: string | null;
}

export function deletionResultOf(answer: unknown): DeletionResult {
  if (!isObj(answer)) return { confirmed: false, requestId: null };
  const raw = answer.request_id ?? answer.requestId ?? answer.deletion_request_id ?? answer.id;
  const requestId = typeof raw === "string" || typeof raw === "number" ? String(raw) : null;
  const status = typeof answer.status === "string" ? answer.status.toLowerCase() : "";
  const confirmed = answer.ok === true || answer.deleted === true || answer.accepted === true || CONFIRMED_STATUSES.has(status) || requestId !== null;
  return { confirmed, requestId };
}

function DeletionForm({ onClose }: { onClose: () => void }) {
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [codeSent, setCodeSent] = useState(false);
  const [result, setResult] = useState<DeletionResult | null>(null);
  const action = useAction();

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!codeSent) {
      const sent = await action.run(
        () => accountRequest("POST", "me/delete/code", { password }).then(() => true),
        { title: "Не удалось получить код подтверждения. Попробуйте позже.", line: "Не удалось получить код подтверждения. Попробуйте позже." },
      );
      if (sent) setCodeSent(true);
      return;
    }
    const answer = await action.run(
      () => accountRequest("POST", "me/delete", { password, code: code.trim() }, { noResend: true }),
      { title: "Проверьте подтверждение. Если код истёк, запросите новый.", line: "Проверьте подтверждение. Если код истёк, запросите новый." },
    );
    if (answer !== undefined) setResult(deletionResultOf(answer));
  };

  if (result) {
    return result.confirmed ? (
      <div className="account-deletion__result" role="status">
        <strong>Запрос на удаление отправлен</strong>
        {result.requestId ? (
          <p>
            Номер запроса: <code data-no-translate>{result.requestId}</code>
          </p>
        ) : null}
        <p>Доступ к аккаунту закрыт. Запрос на удаление данных проходит проверку.</p>
      </div>
    ) : (
      <p className="form-error account-deletion__result" role="alert">
        Результат удаления не подтверждён. Проверьте состояние аккаунта или обратитесь в поддержку.
      </p>
    );
  }
  return (
    <form className="account-form account-deletion" onSubmit={(e) => void submit(e)}>
      <h3>Удалить аккаунт?</h3>
      <p>
        Это действие относится ко всему аккаунту Zendrik ID. Доступ будет закрыт, а запрос на удаление личных данных отправлен на
        проверку.
      </p>
      <p>Общие материалы организаций не удаляются автоматически. Для подтверждения понадобятся пароль и код из письма.</p>
      <AccountField label="Пароль" type="password" value={password} onChange={setPassword} autoComplete="current-password" focus />
      {codeSent ? <AccountField label="Код из письма" type="text" value={code} onChange={setCode} autoComplete="one-time-code" focus /> : null}
      <ActionLines action={action} />
      <FormButtons onClose={onClose}>
        <button type="submit" className="button button--danger" disabled={action.busy || !password || (codeSent && !code.trim())}>
          {action.busy ? (codeSent ? "Удаляю…" : "Отправляю код…") : codeSent ? "Удалить аккаунт" : "Получить код"}
        </button>
      </FormButtons>
    </form>
  );
}

export function Deletion() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <h2>Удаление аккаунта</h2>
      {open ? (
        <DeletionForm onClose={() => setOpen(false)} />
      ) : (
        <button type="button" className="button button--danger" onClick={() => setOpen(true)}>
          Удалить аккаунт
        </button>
      )}
    </>
  );
}
