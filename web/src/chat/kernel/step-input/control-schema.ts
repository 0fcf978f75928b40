// JSON schemas of the two control answers, passed to Ollama as the output
// format so that a contract or review step answers with one JSON object.
// The validators remain the judge; the schema only steers the sampler.

const id = { type: "string", pattern: "^[a-zA-Z0-9_-]{1,64}$" };

function planSchema(statuses: string[]) {
  return {
    type: ["array", "null"],
    maxItems: 32,
    items: {
      type: "object",
      required: ["id", "title", "status"],
      properties: {
        id,
        title: { type: "string", minLength: 1, maxLength: 240 },
        status: { enum: statuses },
        requirementIds: { type: "array", items: id, maxItems: 32 },
      },
    },
  };
}

export function contractSchema(taskVersion: number): Record<string, unknown> {
  const properties: Record<string, unknown> = {
    kind: { const: "task_contract" },
    mode: { enum: ["execute", "respond", "plan", "diagnose"] },
    requirements: {
      type: "array",
      minItems: 1,
      maxItems: 32,
      items: {
        type: "object",
        required: ["id", "description", "verification"],
        properties: {
          id,
          description: { type: "string", minLength: 1, maxLength: 1000 },
          verification: { enum: ["answer", "receipt"] },
          acceptance: {
            type: "object",
            required: ["kind", "target"],
            properties: { kind: { enum: ["artifact", "command", "source", "observation"] }, target: { type: "string", maxLength: 1000 } },
          },
        },
      },
    },
    workScale: { enum: ["simple", "substantial"] },
    plan: planSchema(["pending", "in_progress"]),
  };
  if (taskVersion >= 3) {
    properties.prerequisite = {
      type: "object",
      required: ["id", "question", "options", "requiredAnswer"],
      properties: {
        id,
        question: { type: "string", minLength: 1, maxLength: 2000 },
        options: { type: "array", maxItems: 4, items: { type: "string", minLength: 1, maxLength: 240 } },
        requiredAnswer: { type: "string" },
      },
    };
    properties.replyAfter = {
      type: "object",
      required: ["seconds", "text"],
      properties: { seconds: { type: "integer", minimum: 1, maximum: 60 }, text: { type: "string", minLength: 1, maxLength: 1000 } },
    };
  }
  return { type: "object", required: ["kind", "mode", "requirements", "workScale"], properties };
}

export function reviewSchema(taskVersion: number): Record<string, unknown> {
  const properties: Record<string, unknown> = {
    kind: { const: "task_review" },
    decision: { enum: ["completed", "continue", "needs_input", "blocked"] },
    assessments: {
      type: "array",
      items: {
        type: "object",
        required: ["id", "status", "evidence"],
        properties: {
          id,
          status: { enum: ["fulfilled", "pending", "blocked"] },
          evidence: { type: "array", maxItems: 8, items: { type: "string", minLength: 1, maxLength: 256 } },
          note: { type: "string", maxLength: 1000 },
        },
      },
    },
    nextAction: { type: "string", maxLength: 2000 },
    plan: planSchema(["pending", "in_progress", "completed"]),
  };
  if (taskVersion >= 3) properties.sourceChecks = { type: "array" };
  return { type: "object", required: ["kind", "decision", "assessments"], properties };
}
