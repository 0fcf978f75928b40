// The permission modes of a chat and of a run: ids, labels and the mapping
// of values stored by earlier versions.

export type PermissionMode = "auto" | "manual" | "acceptEdits" | "plan" | "bypass";

export interface PermissionModeInfo {
  id: PermissionMode;
  label: string;
  summary: string;
  badge?: string;
}

export const PERMISSION_MODES: readonly PermissionModeInfo[] = [
  { id: "auto", label: "Авто", summary: "Агент сам решает, что требует подтверждения", badge: "Рекомендуется" },
  { id: "manual", label: "Вручную", summary: "Всегда спрашивать перед изменениями" },
  { id: "acceptEdits", label: "Принимать правки", summary: "Автоматически принимать правки файлов" },
  { id: "plan", label: "План", summary: "Составление плана перед внесением изменений" },
  { id: "bypass", label: "Обход запросов разрешений", summary: "Принимает все разрешения" },
];

export const DEFAULT_PERMISSION_MODE: PermissionMode = "manual";

const LEGACY: Record<string, PermissionMode> = { default: "manual", full: "bypass" };

// A stored value as a mode: current ids as they are, the older "default"
// and "full" mapped, anything else null.
export function permissionModeOf(value: unknown): PermissionMode | null {
  if (typeof value !== "string") return null;
  if (PERMISSION_MODES.some((mode) => mode.id === value)) return value as PermissionMode;
  return LEGACY[value] ?? null;
}

export function permissionModeInfo(mode: PermissionMode): PermissionModeInfo {
  return PERMISSION_MODES.find((info) => info.id === mode)!;
}
