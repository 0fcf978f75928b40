// Attachments of the open chat: the composer's pick (limits and kinds,
// documents read by the bounded reader with their originals kept in the
// page's store under the chat's account), and at send the originals written
// into the chat's working folder with project_write_bytes.
import type { Attachment } from "../messages";
import { materializeOriginals, pickAttachments, type MaterializeOptions, type PickResult } from "../attachments";
import type { ChatFolder } from "./folder";

export interface BytesBridge {
  projectWriteBytes?: (path: string, relative: string, base64: string) => Promise<unknown>;
}

export function attachmentPicker(account: string): (files: File[], existing: Attachment[]) => Promise<PickResult> {
  return (files, existing) => pickAttachments(files, existing, { account });
}

// The engine's `materializeOriginals`: without a ready folder or the write
// command the attachments go as they are (their text still reaches the
// model); an original that cannot be written leaves its attachment without
// the note, so the model is never pointed at a file that is not there.
export function originalsWriter(
  account: string,
  folder: Pick<ChatFolder, "path"> | null | undefined,
  bridge: BytesBridge,
  // The originals store and the UUID source (the page's own by default).
  sources: Pick<MaterializeOptions, "load" | "uuid"> = {},
): (attachments: Attachment[]) => Promise<Attachment[]> {
  return async (attachments) => {
    const root = folder?.path() ?? null;
    const write = bridge.projectWriteBytes;
    if (!root || !write) return attachments;
    return materializeOriginals(attachments, {
      account,
      root,
      writeBytes: ({ path, relative, base64 }) => write(path, relative, base64),
      ...sources,
    });
  };
}
