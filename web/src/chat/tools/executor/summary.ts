// The one-line summary of a tool's result shown with its activity item, and
// the output text the item shows. Only a succeeded receipt whose text was
// kept whole (no stored-result reference) gets a summary: a shortened text
// cannot be judged.
import { researchOf } from "../../research/validate";
import { researchActivity, researchSummaryLine, type ResearchActivity } from "../../research/summary";

export const SUMMARY_TEXTS = {
  sourceText: "Получен текст источника.",
  kivNoPlans: "В этом проекте пока нет сохранённого ТЗ в KIV.",
  kivProposed: "ТЗ сохранено в KIV. Проверка содержания ещё не завершена.",
  kivPatched: "Исправления ТЗ сохранены в новой версии KIV. Проверка содержания ещё не завершена.",
  kivOpened: "Сохранённая версия ТЗ открыта рядом с чатом.",
} as const;

const PATH_CHARS = 160;
const ID_CHARS = 160;
const READ_TOOLS = new Set(["project_read_file", "source_read", "document_read"]);
// Tools of the sources and documents servers: their results carry the text
// the model read in a `text` member.
const TEXT_MEMBER_TOOLS = new Set(["source_list", "source_read", "source_search", "document_read", "document_search", "document_create"]);

export interface SummaryReceipt {
  status?: string;
  data?: unknown;
  dataReference?: unknown;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => !!value && typeof value === "object" && !Array.isArray(value);

function parsed(data: unknown): unknown {
  if (typeof data !== "string") return data;
  try {
    return JSON.parse(data);
  } catch {
    return undefined;
  }
}

// The text a result gives: its `text` member for the sources and documents
// servers, else the data itself.
export function resultTextOf(toolName: string, data: unknown): string {
  if (TEXT_MEMBER_TOOLS.has(toolName)) {
    const value = parsed(data);
    if (isObject(value) && typeof value.text === "string") return value.text;
  }
  if (typeof data === "string") return data;
  return data === undefined ? "" : JSON.stringify(data);
}

function pathShown(value: unknown): string {
  if (typeof value !== "string") return "";
  const clean = value.replace(/[\u0000-\u001f\u007f-\u009f]/g, " ").trim();
  return Array.from(clean).slice(0, PATH_CHARS).join("").trim();
}

const shortId = (value: unknown) => typeof value === "string" && value.trim() !== "" && Array.from(value).length <= ID_CHARS;

// A stored plan revision: a plan and its revision id, at the top of the
// answer or in its `revision`.
function storedRevision(value: unknown): boolean {
  if (!isObject(value)) return false;
  const revision = isObject(value.revision) ? value.revision : value;
  const plan = isObject(value.plan) || shortId(value.planId) || shortId(revision.planId);
  return plan && shortId(revision.revisionId ?? value.revisionId);
}

function kivSummary(toolName: string, data: unknown): string | undefined {
  const value = parsed(data);
  if (!isObject(value)) return undefined;
  if (toolName === "kiv_plan_read") return Array.isArray(value.plans) && value.plans.length === 0 ? SUMMARY_TEXTS.kivNoPlans : undefined;
  if (toolName === "kiv_plan_propose") return storedRevision(value) ? SUMMARY_TEXTS.kivProposed : undefined;
  if (toolName === "kiv_plan_patch") return storedRevision(value) ? SUMMARY_TEXTS.kivPatched : undefined;
  if (toolName === "kiv_open") return value.opened === true ? SUMMARY_TEXTS.kivOpened : undefined;
  return undefined;
}

export function receiptSummary(toolName: string, args: Json, receipt: SummaryReceipt): string | undefined {
  if (receipt.status !== "succeeded" || receipt.dataReference !== undefined) return undefined;
  if (toolName === "web_research") {
    const result = researchOf(receipt.data);
    return result ? researchSummaryLine(result) : undefined;
  }
  if (READ_TOOLS.has(toolName)) {
    if (resultTextOf(toolName, receipt.data).trim() === "") return undefined;
    const path = pathShown(args.path);
    return path ? `Получен текст из ${path}.` : SUMMARY_TEXTS.sourceText;
  }
  if (toolName.startsWith("kiv_")) return kivSummary(toolName, receipt.data);
  return undefined;
}

// The research part of a web_research item: present only for an accepted
// result, with the summary cut by `cut`.
export function researchItem(toolName: string, receipt: SummaryReceipt, cut: (text: string) => string): ResearchActivity | undefined {
  if (toolName !== "web_research" || receipt.status !== "succeeded") return undefined;
  const result = researchOf(receipt.data);
  return result ? researchActivity(result, cut) : undefined;
}
