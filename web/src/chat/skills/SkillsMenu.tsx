// The composer's "Навыки" menu: the chat's enabled skills, one of which can
// be chosen for the next turn ("Убрать навык" clears the choice).
import { useEffect, useSyncExternalStore } from "react";
import { usePopover } from "../../frame/popover";
import { chooseSkill, chosenSkill, knownSkills, refreshSkills, subscribeMcp } from "../mcp/service";
import { scopeLabel } from "./list";
import "../mcp/menu-texts";

let version = 0;
const subscribe = (listener: () => void) =>
  subscribeMcp(() => {
    version += 1;
    listener();
  });

export function SkillsMenu({ chatId, folder }: { chatId: string; folder: string | null }) {
  useSyncExternalStore(subscribe, () => version);
  const popover = usePopover();
  const open = popover.open;
  useEffect(() => {
    if (open) void refreshSkills(folder);
  }, [open, folder]);
  const chosen = chosenSkill(chatId);
  const skills = knownSkills(folder).filter((s) => s.enabled);
  return (
    <>
      <button type="button" {...popover.button} title={chosen ? `Навык: ${chosen.name}` : undefined}>
        {chosen ? `Навык: ${chosen.name}` : "Навыки"}
      </button>
      {open ? (
        <ul {...popover.panel} role="menu" aria-label="Навыки" className="composer-skills">
          {skills.map((skill) => (
            <li
              key={skill.id}
              role="menuitemradio"
              tabIndex={-1}
              aria-checked={chosen?.id === skill.id}
              onClick={popover.after(() => chooseSkill(chatId, skill))}
            >
              {skill.name} <em>{scopeLabel(skill.scope)}</em> <small>{skill.description}</small>
            </li>
          ))}
          {chosen ? (
            <li role="menuitem" tabIndex={-1} onClick={popover.after(() => chooseSkill(chatId, null))}>
              Убрать навык
            </li>
          ) : null}
        </ul>
      ) : null}
    </>
  );
}
