// The text a user turn sends to the model: the plan hint, the attachment
// context and the typed text, separated by blank lines.
import type { Attachment } from "../messages";

export interface ComposeInput {
  planHint?: string | null;
  attachments?: readonly Pick<Attachment, "name" | "content">[];
  text: string;
}

export function composeApiText({ planHint, attachments = [], text }: ComposeInput): string {
  const parts: string[] = [];
  if (planHint && planHint.trim()) parts.push(planHint);
  if (attachments.length) {
    const blocks = attachments.map((a) => `---\n\n${a.name}\n\n---\n${a.content ?? ""}`);
    parts.push(["Контекст файлов:", ...blocks].join("\n\n"));
  }
  if (text.trim()) parts.push(text);
  return parts.join("\n\n");
}
