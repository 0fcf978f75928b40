// "Способы входа": the Zendrik ID password (change, or a reset link by
// e-mail) and the sign-in services the account service lists.
import { useEffect, useState, type FormEvent } from "react";
import { accountRequest } from "../../../account/requests";
import { t } from "../../../frame/i18n/language";
import { errorText } from "../../../frame/toast";
import { ActionLines, isObj, useAction, useUser } from "./action";
import { AccountField, FormButtons } from "./fields";

const PROVIDER_NAMES: Record<string, string> = { zendrik: "Zendrik ID", yandex: "Yandex ID", email: "Email" };

interface Provider {
  name: string;
  linked: boolean;
}

// The services of an answer: a list, or an object holding one under
// "providers" (each an object with a name, or a bare name).
export function providersOf(answer: unknown): Provider[] {
  const list = Array.isArray(answer) ? answer : isObj(answer) && Array.isArray(answer.providers) ? answer.providers : [];
  return list.flatMap((item): Provider[] => {
    if (typeof item === "string") return [{ name: item, linked: false }];
    if (!isObj(item)) return [];
    const name = item.provider ?? item.name ?? item.id;
    if (typeof name !== "string" || name === "") return [];
    return [{ name, linked: item.linked === true || item.connected === true }];
  });
}

function PasswordForm({ onClose }: { onClose: () => void }) {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [again, setAgain] = useState("");
  const [mismatch, setMismatch] = useState(false);
  const action = useAction();
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (next !== again) {
      setMismatch(true);
      return;
    }
    setMismatch(false);
    const changed = await action.run(
      async () => {
        await accountRequest("PUT", "password", { current_password: current, new_password: next });
        return true;
      },
      { title: "Не удалось изменить пароль" },
      () => "Пароль изменён",
    );
    if (changed) {
      setCurrent("");
      setNext("");
      setAgain("");
    }
  };
  return (
    <form className="account-form account-password" onSubmit={(e) => void submit(e)}>
      <AccountField type="password" label="Текущий пароль" value={current} onChange={setCurrent} autoComplete="current-password" focus />
      <AccountField type="password" label="Новый пароль" value={next} onChange={setNext} autoComplete="new-password" />
      <AccountField type="password" label="Повторите новый пароль" value={again} onChange={setAgain} autoComplete="new-password" />
      {mismatch ? (
        <p className="form-error" role="alert">
          Пароли не совпадают
        </p>
      ) : null}
      <ActionLines action={action} />
      <FormButtons onClose={onClose}>
        <button type="submit" className="button button--primary" disabled={action.busy || !current || !next || !again}>
          {action.busy ? "Сохраняю…" : "Сохранить пароль"}
        </button>
      </FormButtons>
    </form>
  );
}

function Providers() {
  const [providers, setProviders] = useState<Provider[] | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    accountRequest("GET", "oauth/providers").then(
      (answer) => live && setProviders(providersOf(answer)),
      (error) => live && setFailed(errorText(error)),
    );
    return () => {
      live = false;
    };
  }, []);
  if (failed !== null) {
    return (
      <p className="form-error account-providers" role="alert" title={failed}>
        Не удалось загрузить доступные сервисы входа.
      </p>
    );
  }
  if (providers === null) {
    return (
      <p className="account-providers" role="status">
        Загрузка способов входа
      </p>
    );
  }
  return (
    <ul className="account-providers">
      {providers.map((p) => (
        <li key={p.name} data-provider={p.name}>
          <span data-no-translate>{PROVIDER_NAMES[p.name] ?? p.name}</span> <small>{p.linked ? "Подключён" : "Не подключён"}</small>
        </li>
      ))}
    </ul>
  );
}

export function SignInMethods() {
  const user = useUser();
  const [changing, setChanging] = useState(false);
  const reset = useAction();
  const requestReset = () =>
    void reset.run(
      () => accountRequest("POST", "password/reset/request", { email: user?.email ?? "" }),
      { title: "Не удалось отправить письмо" },
      () => t("Если сброс доступен, письмо со ссылкой придёт на ваш email."),
    );
  return (
    <>
      <h2>Способы входа</h2>
      <div className="settings-row account-password-row">
        <div className="settings-row__text">
          <span>Пароль Zendrik ID</span>
          <small>Один пароль для сервисов Zendrik.</small>
          <button type="button" className="link-button" disabled={reset.busy} onClick={requestReset}>
            Не помните пароль? Получите ссылку для его сброса на email аккаунта.
          </button>
          <ActionLines action={reset} />
        </div>
        <div className="settings-row__control">
          {changing ? null : (
            <button type="button" className="button" onClick={() => setChanging(true)}>
              Изменить пароль
            </button>
          )}
        </div>
      </div>
      {changing ? <PasswordForm onClose={() => setChanging(false)} /> : null}
      <Providers />
    </>
  );
}
