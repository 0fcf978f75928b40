// Material cards under a reply: the notes and boards its run created or
// opened and the files it produced, each with "Открыть". A note or board
// opens its link beside the chat; a file is read once through the bridge
// and then opened in the workbench. Both go out as the workbench's window
// event.
import { useState } from "react";
import { invokeCommand } from "../../frame/invoke";
import { MATERIAL_SERVICES, type Material } from "./materials";
import "./materials.css";

export const MATERIAL_TEXTS = {
  open: "Открыть",
  failed: "Не удалось открыть материал. Попробуйте ещё раз.",
  file: "Файл",
} as const;

export const WORKBENCH_OPEN = "zendrik:workbench-open";

export type ReadOnce = (folder: string, name: string) => Promise<unknown>;

const nativeRead: ReadOnce = (folder, name) => invokeCommand("project_read_file", { path: folder, relative: name });

export async function openMaterial(material: Material, read: ReadOnce = nativeRead): Promise<void> {
  if (material.kind === "file") {
    await read(material.folder!, material.name!);
    window.dispatchEvent(new CustomEvent(WORKBENCH_OPEN, { detail: { kind: "file", path: material.name, projectPath: material.folder } }));
    return;
  }
  window.dispatchEvent(new CustomEvent(WORKBENCH_OPEN, { detail: { kind: "browser", url: material.link } }));
}

export interface MaterialCardsProps {
  materials: readonly Material[];
  read?: ReadOnce;
}

export function MaterialCards({ materials, read }: MaterialCardsProps) {
  const [failed, setFailed] = useState<string | null>(null);
  const [opening, setOpening] = useState<string | null>(null);
  if (materials.length === 0) return null;
  const open = (material: Material) => {
    setFailed(null);
    setOpening(material.key);
    openMaterial(material, read).then(
      () => setOpening(null),
      () => {
        setOpening(null);
        setFailed(material.key);
      },
    );
  };
  return (
    <ul className="material-cards">
      {materials.map((material) => (
        <li key={material.key} className="material-card" data-kind={material.kind}>
          <span className="material-card__service">{material.kind === "file" ? MATERIAL_TEXTS.file : MATERIAL_SERVICES[material.kind]}</span>
          <span className="material-card__title" title={material.kind === "file" ? `${material.folder}/${material.name}` : material.title}>
            {material.title}
          </span>
          <button type="button" disabled={opening === material.key} onClick={() => open(material)}>
            {MATERIAL_TEXTS.open}
          </button>
          {failed === material.key ? (
            <span className="material-card__error" role="alert">
              {MATERIAL_TEXTS.failed}
            </span>
          ) : null}
        </li>
      ))}
    </ul>
  );
}
