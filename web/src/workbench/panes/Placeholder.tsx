// The pane of a kind whose content comes in a later version: it names the
// kind and says that the feature arrives later.
import { ComingLater } from "../../frame/ComingLater";
import { WORKBENCH_KINDS } from "../kinds";
import type { TabPaneProps } from "../types";

export default function Placeholder({ tab }: TabPaneProps) {
  return (
    <div className="workbench-placeholder" data-kind={tab.kind}>
      <h3>{WORKBENCH_KINDS[tab.kind].label}</h3>
      <ComingLater />
    </div>
  );
}
