// Text reads started before their viewer exists. A double click on a file
// row asks for the file's text at once, while the panel draws the new tab
// and loads the viewer; the tab's viewer then takes that answer instead of
// asking again. An entry lives only while its read is under way and is
// taken once, so any later load (a reload, another tab) reads afresh.
import { desktopBridge } from "../../frame/bridge/install";
import { chooseViewer, fileName } from "./registry";

const underWay = new Map<string, Promise<unknown>>();

const keyOf = (folder: string, relative: string) => JSON.stringify([folder, relative]);

// Starts reading a project file that a viewer will show as text (a file
// its name gives a bytes viewer, such as a PDF, is read as bytes later).
export function readTextAhead(folder: string, relative: string): void {
  const bridge = desktopBridge();
  if (!bridge || chooseViewer(fileName(relative))?.source === "bytes") return;
  const key = keyOf(folder, relative);
  if (underWay.has(key)) return;
  const answer = bridge.projectReadFile(folder, relative);
  underWay.set(key, answer);
  const settled = () => {
    if (underWay.get(key) === answer) underWay.delete(key);
  };
  // Nobody may take a failed read: its failure is not left unhandled.
  answer.then(settled, settled);
}

// The `project_read_file` answer already under way for this file, if any.
export function takeTextAhead(folder: string, relative: string): Promise<unknown> | undefined {
  const key = keyOf(folder, relative);
  const answer = underWay.get(key);
  underWay.delete(key);
  return answer;
}
