// A menu behind a button, operable by keyboard: arrows move, Enter and
// Space choose, Escape or a click outside closes (the frame's popover). An
// entry with children opens them beneath it.
import { type ReactNode, useState } from "react";
import { usePopover, type PopoverButtonProps } from "../../frame/popover";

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
  popover: Omit<PopoverButtonProps, "ref"> & { ref?: PopoverButtonProps["ref"] };
}

// The click that opens a menu in a row is not the row's.
function MenuButton({ label, buttonText, popover }: ButtonProps) {
  return (
    <button
      {...popover}
      type="button"
      className="chat-menu__button"
      aria-label={label}
      title={label}
      onClick={(event) => {
        event.stopPropagation();
        popover.onClick(event);
      }}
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
        popover={{ "aria-haspopup": "menu", "aria-expanded": false, onClick: () => setUsed(true) }}
      />
    </span>
  );
}

export function Menu({ label, buttonText, entries, className, onClose, openAtMount = false }: MenuProps) {
  const [expanded, setExpanded] = useState<string | null>(null);
  const popover = usePopover({
    openAtMount,
    focus: "[role=menuitem], input",
    onClose: () => {
      setExpanded(null);
      onClose?.();
    },
  });
  const close = popover.close;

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
      <MenuButton label={label} buttonText={buttonText} popover={popover.button} />
      {popover.open ? (
        <div {...popover.panel} role="menu" aria-label={label} className="chat-menu__list">
          {renderEntries(entries(), 0)}
        </div>
      ) : null}
    </span>
  );
}
