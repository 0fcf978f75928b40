// Form pieces the account section's forms share: a labelled field, and the
// buttons row of a form that can be closed.
import { useId, type ReactNode } from "react";

export function AccountField(props: {
  label: string;
  type: string;
  value: string;
  onChange: (v: string) => void;
  autoComplete: string;
  focus?: boolean;
}) {
  const id = useId();
  return (
    <div className="form-field">
      <label htmlFor={id}>{props.label}</label>
      <input
        id={id}
        type={props.type}
        autoFocus={props.focus}
        autoComplete={props.autoComplete}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </div>
  );
}

// The form's own buttons, then "Отмена", which closes it.
export function FormButtons({ children, onClose }: { children: ReactNode; onClose: () => void }) {
  return (
    <div className="account-form__buttons">
      {children}
      <button type="button" className="button" onClick={onClose}>
        Отмена
      </button>
    </div>
  );
}
