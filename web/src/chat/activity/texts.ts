// English texts of the activity rows for a call that waits for the user's
// approval, and of the refusal of a write that could not apply.
import { registerTranslations } from "../../frame/i18n/translate";
import { NO_VERSION_TEXT } from "../tools/project/files";
import { ROW_TEXTS } from "./rows";

registerTranslations({
  [ROW_TEXTS.waitingApproval]: "Waiting for your permission",
  [NO_VERSION_TEXT]: "There is no verified version of the file for this chat. Read the file with project_read_file before replacing it in full.",
});
