// The open chat's working folder: the chat's project folder when it has
// one, else the chat's own persistent folder that the shell makes with
// chat_workspace_ensure. While that folder is being made a send is refused,
// and a failure is shown until the chat is opened again.
import { useState } from "react";

export const FOLDER_TEXTS = {
  pending: "Подготавливается рабочая папка чата. Повторите отправку через несколько секунд.",
  failed: "Не удалось подготовить папку чата. Выберите папку проекта или повторите открытие чата.",
} as const;

export interface FolderBridge {
  chatWorkspaceEnsure?: (account: string, chatId: string) => Promise<unknown>;
}

// "none": the host makes no chat folders (a page without the shell); sends
// go on, and attachment originals are not written anywhere.
export type FolderStatus = "none" | "pending" | "ready" | "failed";

export interface ChatFolder {
  status(): FolderStatus;
  // The folder's absolute path once it is ready.
  path(): string | null;
  // Why a send has to wait, or null when it may go.
  refusal(): string | null;
  // Settles once the folder is ready or has failed.
  ready: Promise<string | null>;
}

export interface ChatFolderOptions {
  account: string;
  chatId: string;
  bridge: FolderBridge;
  // The chat's project folder, when the chat belongs to one.
  projectFolder?: () => string | null;
  // Called when the status changes.
  onChange?: () => void;
}

export function chatFolder(options: ChatFolderOptions): ChatFolder {
  const project = options.projectFolder?.() ?? null;
  let status: FolderStatus;
  let path: string | null = null;
  let ready: Promise<string | null>;
  const ensure = options.bridge.chatWorkspaceEnsure;
  if (project) {
    status = "ready";
    path = project;
    ready = Promise.resolve(project);
  } else if (!ensure) {
    status = "none";
    ready = Promise.resolve(null);
  } else {
    status = "pending";
    ready = Promise.resolve()
      .then(() => ensure(options.account, options.chatId))
      .then(
        (made) => {
          if (typeof made !== "string" || !made) throw new Error("no folder");
          status = "ready";
          path = made;
          return made;
        },
        () => {
          status = "failed";
          return null;
        },
      )
      .catch(() => {
        status = "failed";
        return null;
      })
      .finally(() => options.onChange?.());
  }
  return {
    status: () => status,
    path: () => path,
    refusal: () => (status === "pending" ? FOLDER_TEXTS.pending : status === "failed" ? FOLDER_TEXTS.failed : null),
    ready,
  };
}

export interface FolderGate {
  // The text shown above the composer: the last refusal, else the folder's failure.
  error: string | null;
  // True when a send may go; otherwise the refusal is shown.
  admit(): boolean;
}

// The view's side of the folder: a refused send leaves its text shown until
// the next send goes through.
export function useFolderGate(folder: ChatFolder | null | undefined): FolderGate {
  const [refused, setRefused] = useState<string | null>(null);
  const failure = folder?.status() === "failed" ? FOLDER_TEXTS.failed : null;
  return {
    error: refused ?? failure,
    admit: () => {
      const refusal = folder?.refusal() ?? null;
      if (refusal !== refused) setRefused(refusal);
      return refusal === null;
    },
  };
}
