// Checks of the two control answers of a task run: the task contract a model
// writes at the start and the review it writes before the task may end. Each
// check gives issues {path, code}; at most 12 of them go back to the model for
// one repair.

export interface ValidationIssue {
  path: string;
  code: string;
}

export const MAX_REPAIR_ISSUES = 12;

export type TaskMode = "execute" | "respond" | "plan" | "diagnose";

export interface TaskRequirement {
  id: string;
  description: string;
  verification: "answer" | "receipt";
  acceptance?: { kind: "artifact" | "command" | "source" | "observation"; target: string };
}

export interface PlanStep {
  id: string;
  title: string;
  status: "pending" | "in_progress" | "completed";
  requirementIds?: string[];
}

export interface TaskContract {
  kind: "task_contract";
  mode: TaskMode;
  requirements: TaskRequirement[];
  workScale: "simple" | "substantial";
  plan?: PlanStep[] | null;
  prerequisite?: { id: string; question: string; options: string[]; requiredAnswer: string };
  replyAfter?: { seconds: number; text: string };
}

export interface TaskAssessment {
  id: string;
  status: "fulfilled" | "pending" | "blocked";
  evidence: string[];
  note?: string;
}

export interface TaskReview {
  kind: "task_review";
  decision: "completed" | "continue" | "needs_input" | "blocked";
  assessments: TaskAssessment[];
  nextAction?: string;
  plan?: PlanStep[] | null;
  sourceChecks?: unknown[];
}

export type Checked<T> = { ok: true; value: T } | { ok: false; issues: ValidationIssue[] };

const ID = /^[a-zA-Z0-9_-]{1,64}$/;
// C0 controls and DEL; an acceptance target is one line of plain text.
const CONTROL = /[\u0000-\u001f\u007f]/;
const MARKUP_TAG = /<\/?(?:think|zendrik-exec|zendrik-progress|zendrik-usage|zendrik-plan|zendrik-reset)>/;

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json => value !== null && typeof value === "object" && !Array.isArray(value);
const length = (text: string) => Array.from(text).length;

class Issues {
  readonly list: ValidationIssue[] = [];
  add(path: string, code: string): void {
    this.list.push({ path, code });
  }

  // A string of `min` to `max` characters that is not only white space.
  text(value: unknown, path: string, min: number, max: number, blankAllowed = false): value is string {
    if (typeof value !== "string") return this.add(path, value === undefined ? "required" : "type"), false;
    const chars = length(value);
    if (chars < min || chars > max) return this.add(path, "length"), false;
    if (!blankAllowed && min > 0 && value.trim() === "") return this.add(path, "blank"), false;
    return true;
  }

  oneOf(value: unknown, path: string, allowed: readonly string[]): boolean {
    if (value === undefined) return this.add(path, "required"), false;
    if (typeof value !== "string" || !allowed.includes(value)) return this.add(path, "enum"), false;
    return true;
  }

  array(value: unknown, path: string, min: number, max: number): value is unknown[] {
    if (!Array.isArray(value)) return this.add(path, value === undefined ? "required" : "type"), false;
    if (value.length < min || value.length > max) return this.add(path, "count"), false;
    return true;
  }

  id(value: unknown, path: string): value is string {
    if (typeof value !== "string") return this.add(path, value === undefined ? "required" : "type"), false;
    if (!ID.test(value)) return this.add(path, "pattern"), false;
    return true;
  }

  done<T>(value: unknown): Checked<T> {
    return this.list.length === 0 ? { ok: true, value: value as T } : { ok: false, issues: this.list.slice(0, MAX_REPAIR_ISSUES) };
  }
}

// The plan as the plan tool publishes it; a contract's plan has not started,
// so its steps may only be pending or in progress.
function checkPlan(issues: Issues, plan: unknown, path: string, statuses: readonly string[]): void {
  if (plan === undefined || plan === null) return;
  if (!issues.array(plan, path, 1, 32)) return;
  const seen = new Set<string>();
  let inProgress = 0;
  plan.forEach((step, index) => {
    const at = `${path}/${index}`;
    if (!isObject(step)) return issues.add(at, "type");
    if (issues.id(step.id, `${at}/id`)) {
      if (seen.has(step.id)) issues.add(`${at}/id`, "duplicate");
      seen.add(step.id);
    }
    issues.text(step.title, `${at}/title`, 1, 240);
    if (issues.oneOf(step.status, `${at}/status`, statuses) && step.status === "in_progress") inProgress += 1;
    if (step.requirementIds !== undefined && issues.array(step.requirementIds, `${at}/requirementIds`, 1, 32)) {
      const ids = step.requirementIds;
      ids.forEach((id, i) => issues.id(id, `${at}/requirementIds/${i}`));
      if (new Set(ids).size !== ids.length) issues.add(`${at}/requirementIds`, "duplicate");
    }
  });
  if (inProgress > 1) issues.add(path, "several_in_progress");
}

export function validateTaskContract(value: unknown, taskVersion: number): Checked<TaskContract> {
  const issues = new Issues();
  if (!isObject(value)) return issues.add("", "type"), issues.done(value);
  if (value.kind !== "task_contract") issues.add("/kind", "enum");
  const modeOk = issues.oneOf(value.mode, "/mode", ["execute", "respond", "plan", "diagnose"]);
  const answersOnly = modeOk && (value.mode === "respond" || value.mode === "plan");
  if (issues.array(value.requirements, "/requirements", 1, 32)) {
    const seen = new Set<string>();
    value.requirements.forEach((requirement, index) => {
      const at = `/requirements/${index}`;
      if (!isObject(requirement)) return issues.add(at, "type");
      if (issues.id(requirement.id, `${at}/id`)) {
        if (seen.has(requirement.id)) issues.add(`${at}/id`, "duplicate");
        seen.add(requirement.id);
      }
      issues.text(requirement.description, `${at}/description`, 1, 1000);
      if (issues.oneOf(requirement.verification, `${at}/verification`, ["answer", "receipt"])) {
        if (answersOnly && requirement.verification === "receipt") issues.add(`${at}/verification`, "answer_only_mode");
      }
      const acceptance = requirement.acceptance;
      if (acceptance === undefined) {
        if (requirement.verification === "receipt" && taskVersion >= 2) issues.add(`${at}/acceptance`, "required");
      } else if (!isObject(acceptance)) {
        issues.add(`${at}/acceptance`, "type");
      } else {
        const kindOk = issues.oneOf(acceptance.kind, `${at}/acceptance/kind`, ["artifact", "command", "source", "observation"]);
        if (issues.text(acceptance.target, `${at}/acceptance/target`, 0, 1000, true)) {
          if (CONTROL.test(acceptance.target)) issues.add(`${at}/acceptance/target`, "control_character");
          else if (kindOk && acceptance.kind === "observation" && acceptance.target !== "") issues.add(`${at}/acceptance/target`, "not_empty");
          else if (kindOk && acceptance.kind !== "observation" && acceptance.target.trim() === "") issues.add(`${at}/acceptance/target`, "blank");
        }
      }
    });
  }
  issues.oneOf(value.workScale, "/workScale", ["simple", "substantial"]);
  checkPlan(issues, value.plan, "/plan", ["pending", "in_progress"]);
  if (value.prerequisite !== undefined && value.prerequisite !== null) {
    const prerequisite = value.prerequisite;
    if (taskVersion < 3) issues.add("/prerequisite", "not_allowed");
    else if (!isObject(prerequisite)) issues.add("/prerequisite", "type");
    else {
      if (modeOk && value.mode !== "execute") issues.add("/prerequisite", "execute_only");
      issues.id(prerequisite.id, "/prerequisite/id");
      issues.text(prerequisite.question, "/prerequisite/question", 1, 2000);
      if (issues.array(prerequisite.options, "/prerequisite/options", 1, 4)) {
        const options = prerequisite.options;
        options.forEach((option, i) => issues.text(option, `/prerequisite/options/${i}`, 1, 240));
        if (new Set(options).size !== options.length) issues.add("/prerequisite/options", "duplicate");
        if (!options.includes(prerequisite.requiredAnswer)) issues.add("/prerequisite/requiredAnswer", "enum");
      }
    }
  }
  if (value.replyAfter !== undefined && value.replyAfter !== null) {
    const replyAfter = value.replyAfter;
    if (taskVersion < 3) issues.add("/replyAfter", "not_allowed");
    else if (!isObject(replyAfter)) issues.add("/replyAfter", "type");
    else {
      const seconds = replyAfter.seconds;
      if (typeof seconds !== "number" || !Number.isInteger(seconds) || seconds < 1 || seconds > 60) issues.add("/replyAfter/seconds", "range");
      if (issues.text(replyAfter.text, "/replyAfter/text", 1, 1000) && MARKUP_TAG.test(replyAfter.text)) issues.add("/replyAfter/text", "markup");
    }
  }
  return issues.done(value);
}

export function validateTaskReview(
  value: unknown,
  contract: Pick<TaskContract, "requirements">,
  taskVersion: number,
  // Operation ids of the journal; when given, evidence must name one of them.
  operations?: ReadonlySet<string>,
): Checked<TaskReview> {
  const issues = new Issues();
  if (!isObject(value)) return issues.add("", "type"), issues.done(value);
  if (value.kind !== "task_review") issues.add("/kind", "enum");
  const decisionOk = issues.oneOf(value.decision, "/decision", ["completed", "continue", "needs_input", "blocked"]);
  const statuses: string[] = [];
  if (Array.isArray(value.assessments)) {
    const wanted = new Set(contract.requirements.map((r) => r.id));
    const seen = new Set<string>();
    value.assessments.forEach((assessment, index) => {
      const at = `/assessments/${index}`;
      if (!isObject(assessment)) return issues.add(at, "type");
      if (issues.id(assessment.id, `${at}/id`)) {
        if (!wanted.has(assessment.id)) issues.add(`${at}/id`, "unknown_requirement");
        else if (seen.has(assessment.id)) issues.add(`${at}/id`, "duplicate");
        seen.add(assessment.id);
      }
      if (issues.oneOf(assessment.status, `${at}/status`, ["fulfilled", "pending", "blocked"])) statuses.push(assessment.status as string);
      if (issues.array(assessment.evidence, `${at}/evidence`, 0, 8)) {
        const evidence = assessment.evidence;
        evidence.forEach((id, i) => {
          if (issues.text(id, `${at}/evidence/${i}`, 1, 256) && operations && !operations.has(id)) issues.add(`${at}/evidence/${i}`, "unknown_operation");
        });
        if (new Set(evidence).size !== evidence.length) issues.add(`${at}/evidence`, "duplicate");
      }
      if (assessment.note !== undefined) issues.text(assessment.note, `${at}/note`, 0, 1000, true);
    });
    for (const id of wanted) if (!seen.has(id)) issues.add("/assessments", "missing_requirement");
  } else issues.add("/assessments", value.assessments === undefined ? "required" : "type");
  if (value.nextAction !== undefined || (decisionOk && value.decision !== "completed")) {
    if (issues.text(value.nextAction, "/nextAction", 0, 2000, true) && value.decision !== "completed" && value.nextAction.trim() === "") {
      issues.add("/nextAction", "blank");
    }
  }
  checkPlan(issues, value.plan, "/plan", ["pending", "in_progress", "completed"]);
  if (value.sourceChecks !== undefined) {
    if (taskVersion < 3) issues.add("/sourceChecks", "not_allowed");
    else if (!Array.isArray(value.sourceChecks)) issues.add("/sourceChecks", "type");
  }
  if (decisionOk && value.decision === "completed" && statuses.some((status) => status !== "fulfilled")) issues.add("/decision", "unfulfilled");
  if (decisionOk && (value.decision === "needs_input" || value.decision === "blocked") && !statuses.some((s) => s !== "fulfilled")) {
    issues.add("/decision", "nothing_open");
  }
  return issues.done(value);
}

// The JSON object of a control answer; models sometimes wrap it in a code
// fence or a sentence, so the outermost braces are taken.
export function parseControlAnswer(text: string): Checked<unknown> {
  const start = text.indexOf("{");
  const end = text.lastIndexOf("}");
  if (start >= 0 && end > start) {
    try {
      return { ok: true, value: JSON.parse(text.slice(start, end + 1)) };
    } catch {
      // reported below
    }
  }
  return { ok: false, issues: [{ path: "", code: "invalid_json" }] };
}
