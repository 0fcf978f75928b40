// The browser-side store of attachment originals: IndexedDB database
// "zendrik-attachment-files-v1", version 1, object store "files", key the
// JSON array [account key or "local", attachment id], value {bytes, name,
// mimeType}. One connection is kept; a version change from another window
// closes it so the next use opens it again.

export const ORIGINALS_DB = "zendrik-attachment-files-v1";
const STORE = "files";
export const ORIGINAL_MAX_BYTES = 16 * 1024 * 1024;

export const STORE_TEXTS = {
  unavailable: "Локальное хранилище файлов недоступно.",
  blocked: "Закройте другие окна приложения и повторите добавление файла.",
  missing: "Оригинал вложения недоступен. Прикрепите файл заново.",
  writeFailed: "Не удалось сохранить оригинал файла.",
  noId: "Не указан файл вложения.",
  tooLarge: "Файл больше 16 MB.",
} as const;

export interface StoredOriginal {
  bytes: ArrayBuffer;
  name: string;
  mimeType: string;
}

export class OriginalsStoreError extends Error {}

type Factory = () => IDBFactory | undefined;
let factory: Factory = () => (typeof indexedDB === "undefined" ? undefined : indexedDB);
let connection: Promise<IDBDatabase> | null = null;

// Tests swap the IndexedDB factory; null restores the page's own.
export function setOriginalsFactory(next: Factory | null): void {
  factory = next ?? (() => (typeof indexedDB === "undefined" ? undefined : indexedDB));
  connection = null;
}

export function originalKey(account: string | null | undefined, id: string): string {
  return JSON.stringify([account || "local", id]);
}

function open(): Promise<IDBDatabase> {
  if (connection) return connection;
  const attempt = new Promise<IDBDatabase>((resolve, reject) => {
    let idb: IDBFactory | undefined;
    try {
      idb = factory();
    } catch {
      idb = undefined;
    }
    if (!idb) return reject(new OriginalsStoreError(STORE_TEXTS.unavailable));
    let request: IDBOpenDBRequest;
    try {
      request = idb.open(ORIGINALS_DB, 1);
    } catch {
      return reject(new OriginalsStoreError(STORE_TEXTS.unavailable));
    }
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(STORE)) request.result.createObjectStore(STORE);
    };
    request.onblocked = () => reject(new OriginalsStoreError(STORE_TEXTS.blocked));
    request.onerror = () => reject(new OriginalsStoreError(STORE_TEXTS.unavailable));
    request.onsuccess = () => {
      const db = request.result;
      db.onversionchange = () => {
        db.close();
        if (connection === attempt) connection = null;
      };
      db.onclose = () => {
        if (connection === attempt) connection = null;
      };
      resolve(db);
    };
  });
  connection = attempt;
  attempt.catch(() => {
    if (connection === attempt) connection = null;
  });
  return attempt;
}

function done(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error);
  });
}

export async function saveOriginal(account: string | null | undefined, id: string, value: StoredOriginal): Promise<void> {
  if (!id) throw new OriginalsStoreError(STORE_TEXTS.noId);
  if (value.bytes.byteLength > ORIGINAL_MAX_BYTES) throw new OriginalsStoreError(STORE_TEXTS.tooLarge);
  const db = await open();
  try {
    const tx = db.transaction(STORE, "readwrite");
    tx.objectStore(STORE).put({ bytes: value.bytes, name: value.name, mimeType: value.mimeType }, originalKey(account, id));
    await done(tx);
  } catch {
    throw new OriginalsStoreError(STORE_TEXTS.writeFailed);
  }
}

export async function loadOriginal(account: string | null | undefined, id: string): Promise<StoredOriginal> {
  if (!id) throw new OriginalsStoreError(STORE_TEXTS.noId);
  const db = await open();
  const value = await new Promise<unknown>((resolve) => {
    try {
      const request = db.transaction(STORE, "readonly").objectStore(STORE).get(originalKey(account, id));
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => resolve(undefined);
    } catch {
      resolve(undefined);
    }
  });
  const record = value as Partial<StoredOriginal> | undefined;
  if (!record || !(record.bytes instanceof ArrayBuffer)) throw new OriginalsStoreError(STORE_TEXTS.missing);
  return { bytes: record.bytes, name: String(record.name ?? ""), mimeType: String(record.mimeType ?? "") };
}
