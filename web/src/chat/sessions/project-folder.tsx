// A project's working folder in the side panel: the line under the
// project's name that shows it, and the folder chooser started there.
import { invokeCommand } from "../../frame/invoke";

// The chosen folder, or null when the chooser was cancelled or failed. The
// chooser opens in the project's current folder when it has one.
export async function chooseWorkingFolder(current: string | null): Promise<string | null> {
  try {
    const path = await invokeCommand<unknown>("project_choose_folder", current ? { path: current } : {});
    return typeof path === "string" && path !== "" ? path : null;
  } catch {
    return null;
  }
}

export function ProjectFolderLine({ path }: { path: string | null }) {
  if (!path) return null;
  return (
    <p className="chat-folder__path" title={path} data-project-path="" data-no-translate="">
      {path}
    </p>
  );
}
