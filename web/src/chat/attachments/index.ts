// Attachments of the composer: picking, the originals store, writing the
// originals at send and the text sent to the model.
export { composeApiText, type ComposeInput } from "./compose";
export { materializeOriginals, originalNote, type MaterializeOptions, type WriteBytes } from "./materialize";
export { pickAttachments, documentText, type PickDeps, type PickResult } from "./pick";
export * from "./kinds";
export { cutUtf8, safeFileName, storagePrefix, originalRelativePath, NAME_BYTE_LIMIT } from "./names";
export {
  ORIGINALS_DB, ORIGINAL_MAX_BYTES, STORE_TEXTS, OriginalsStoreError, loadOriginal, saveOriginal, setOriginalsFactory,
  originalKey, type StoredOriginal,
} from "./store";
