// The profile: the avatar (changed on the account page of the maker's
// site), the name and e-mail saved with the account service, and the user
// id with a copy button.
import { useEffect, useId, useState, type FormEvent } from "react";
import { accountRequest } from "../../../account/requests";
import { updateUser } from "../../../account/state";
import { desktopBridge } from "../../../frame/bridge/install";
import { accountSiteOrigin } from "../../../frame/site";
import { ActionLines, useAction, useUser } from "./action";

export const ACCOUNT_PAGE = "/account";
const COPY_FAILED = "Не удалось скопировать ID. Выделите и скопируйте его вручную.";

// One field saved with PUT "profile" under its own key.
function ProfileField(props: {
  label: string;
  note?: string;
  type: "text" | "email";
  value: string;
  field: "full_name" | "email";
  saved: string;
  onSaved: (value: string) => void;
}) {
  const id = useId();
  const [value, setValue] = useState(props.value);
  const action = useAction();
  useEffect(() => setValue(props.value), [props.value]);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const next = value.trim();
    const answer = await action.run(
      async () => {
        await accountRequest("PUT", "profile", { [props.field]: next });
        return true;
      },
      { title: "Не удалось сохранить профиль" },
      () => props.saved,
    );
    if (answer) props.onSaved(next);
  };
  return (
    <form className="settings-row account-form" data-form={props.field} onSubmit={(e) => void submit(e)}>
      <div className="settings-row__text">
        <label htmlFor={id}>{props.label}</label>
        {props.note ? <small>{props.note}</small> : null}
        <ActionLines action={action} />
      </div>
      <div className="settings-row__control">
        <input id={id} type={props.type} value={value} onChange={(e) => setValue(e.target.value)} disabled={action.busy} />
        <button type="submit" className="button" disabled={action.busy || value.trim() === "" || value.trim() === props.value}>
          {action.busy ? "Сохраняю…" : "Сохранить"}
        </button>
      </div>
    </form>
  );
}

export function Profile() {
  const user = useUser();
  const [copied, setCopied] = useState<string | null>(null);
  if (!user) return null;
  const copyId = async () => {
    try {
      await navigator.clipboard.writeText(String(user.id ?? ""));
      setCopied("Скопировано");
    } catch {
      setCopied(COPY_FAILED);
    }
  };
  return (
    <>
      <h2>Профиль</h2>
      <div className="settings-row account-avatar">
        <div className="settings-row__text">
          {user.avatarUrl ? <img className="account-avatar__image" src={user.avatarUrl} alt="Аватар" /> : null}
          <span>{user.name}</span>
        </div>
        <div className="settings-row__control">
          <button type="button" className="button" onClick={() => void desktopBridge()?.openExternal(accountSiteOrigin() + ACCOUNT_PAGE)}>
            Изменить аватар в Zendrik ID
          </button>
        </div>
      </div>
      <ProfileField
        label="Имя"
        note="Имя в профиле и обращение в чатах."
        type="text"
        field="full_name"
        value={user.fullName || user.name}
        saved="Сохранено"
        onSaved={(name) => updateUser({ fullName: name, name })}
      />
      <ProfileField label="Email" type="email" field="email" value={user.email} saved="Email обновлён" onSaved={(email) => updateUser({ email })} />
      {user.id ? (
        <div className="settings-row account-id">
          <div className="settings-row__text">
            <span>ID</span>
            <code data-no-translate>{user.id}</code>
            {copied ? (
              <small role="status" className="account-id__result">
                {copied}
              </small>
            ) : null}
          </div>
          <div className="settings-row__control">
            <button type="button" className="button" onClick={() => void copyId()}>
              Копировать ID
            </button>
          </div>
        </div>
      ) : null}
    </>
  );
}
