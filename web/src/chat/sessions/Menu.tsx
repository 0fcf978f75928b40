// A menu behind a button, operable by keyboard: arrows move, Enter and
// Space choose, Escape closes and gives the focus back to the button. An
// entry with children opens them beneath it.
import { type ReactNode, type Ref, useEffect, useRef, useState } from "react";

export interface MenuEntry {
  label: string;
  hint?: string;
  onSelect?: () => void;
  children?: MenuEntry[];
  // Kept open after choosing (a two-click confirmation, a submenu).
  keepOpen?: boolean;
  danger?: boolean;
  // Rendered instead of a button (a search field).
  render?: () => ReactNode;
}

interface MenuProps {
  label: string;
  buttonText: ReactNode;
  entries: () => MenuEntry[];
  className?: string;
  onClose?: () => void;
  // Mounted by a click on the stand-in of LazyMenu: open from the start.
  openAtMount?: boolean;
}

interface ButtonProps {
  label: string;
  buttonText: ReactNode;
  open: boolean;
  onClick: (event: React.MouseEvent) => void;
  buttonRef?: Ref<HTMLButtonElement>;
}

function MenuButton({ label, buttonText, open, onClick, buttonRef }: ButtonProps) {
  return (
    <button
      ref={buttonRef}
      type="button"
      className="chat-menu__button"
      aria-label={label}
      title={label}
      aria-haspopup="menu"
      aria-expanded={open}
      onClick={onClick}
    >
      {buttonText}
    </button>
  );
}

// A menu that renders only its button until first opened: lists with many
// menus (a row menu per chat) keep no menu state or handlers per row. Once
// opened it stays a full Menu.
export function LazyMenu(props: MenuProps) {
  const [used, setUsed] = useState(false);
  if (used) return <Menu {...props} openAtMount />;
  return (
    <span className={`chat-menu ${props.className ?? ""}`}>
      <MenuButton
        label={props.label}
        buttonText={props.buttonText}
        open={false}
        onClick={(event) => {
          event.stopPropagation();
          setUsed(true);
        }}
      />
    </span>
  );
}

export function Menu({ label, buttonText, entries, className, onClose, openAtMount = false }: MenuProps) {
  const [open, setOpen] = useState(openAtMount);
  const [expanded, setExpanded] = useState<string | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);

  const close = (refocus = true) => {
    setOpen(false);
    setExpanded(null);
    onClose?.();
    if (refocus) button.current?.focus();
  };

  useEffect(() => {
    if (!open) return;
    const first = list.current?.querySelector<HTMLElement>("[role=menuitem], input");
    first?.focus();
    const outside = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!list.current?.contains(target) && !button.current?.contains(target)) close(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const onKeyDown = (event: React.KeyboardEvent) => {
    const items = [...(list.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close();
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      items[(at + step + items.length) % items.length]?.focus();
    }
  };

  const renderEntries = (list: MenuEntry[], depth: number): ReactNode =>
    list.map((entry, index) => {
      if (entry.render) return <div key={`r${index}`}>{entry.render()}</div>;
      const id = `${depth}:${entry.label}`;
      return (
        <div key={id} className="chat-menu__group">
          <button
            type="button"
            role="menuitem"
            className="chat-menu__item"
            data-danger={entry.danger ? "" : undefined}
            aria-expanded={entry.children ? expanded === id : undefined}
            style={{ paddingLeft: 8 + depth * 12 }}
            onClick={() => {
              if (entry.children) {
                setExpanded(expanded === id ? null : id);
                return;
              }
              entry.onSelect?.();
              if (!entry.keepOpen) close();
            }}
          >
            {entry.label}
            {entry.hint ? <span className="chat-menu__hint">{entry.hint}</span> : null}
          </button>
          {entry.children && expanded === id ? renderEntries(entry.children, depth + 1) : null}
        </div>
      );
    });

  return (
    <span className={`chat-menu ${className ?? ""}`}>
      <MenuButton
        buttonRef={button}
        label={label}
        buttonText={buttonText}
        open={open}
        onClick={(event) => {
          event.stopPropagation();
          if (open) close();
          else setOpen(true);
        }}
      />
      {open ? (
        <div ref={list} role="menu" aria-label={label} className="chat-menu__list" onKeyDown={onKeyDown}>
          {renderEntries(entries(), 0)}
        </div>
      ) : null}
    </span>
  );
}
