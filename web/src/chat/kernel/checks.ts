// Verification commands the user asked for in the task text: the run must
// execute them after its last change before it may call itself done. Only
// a command asked for plainly counts: preceded by "запусти", "выполни",
// "run" or "execute", not negated in the 80 characters before, and not
// followed by a shell operator (a command chained to another is never
// taken on the user's behalf).

export const COMMAND_TOOL = "project_run_command";
const MAX_CHECKS = 4;
const NEGATION_WINDOW = 80;

export interface CompletionCheck {
  id: string;
  kind: "command";
  toolId: string;
  arguments: { command: string };
  result: Record<string, never>;
  afterMutations: true;
}

const COMMAND = [
  "node\\s+[^\\s`'\"«»“”&|;<>]+\\.(?:c|m)?js",
  "(?:npm|pnpm|yarn)\\s+(?:test|run\\s+(?:test|build|lint))",
  "go\\s+test\\s+\\./\\.\\.\\.",
  "cargo\\s+test",
].join("|");
const REQUEST = new RegExp(`(?<![\\p{L}\\p{N}_])(запусти|выполни|run|execute)\\s+[\`'"«“]?(${COMMAND})(?![\\p{L}\\p{N}_/-])(?!\\.\\S)`, "giu");
const NEGATION = /(?<![\p{L}\p{N}_])(?:do not|don['’]t|never|without|не)(?![\p{L}\p{N}_])/iu;
// After the command (and a closing quote): &&, ||, |, ;, &, redirections,
// command substitution.
const OPERATOR = /^[`'"»”]?\s*(?:&|\||;|<|>|\$\()/;

export function requestedChecks(text: string): CompletionCheck[] {
  const commands: string[] = [];
  for (const match of text.matchAll(REQUEST)) {
    const start = match.index;
    const before = text.slice(Math.max(0, start - NEGATION_WINDOW), start);
    if (NEGATION.test(before)) continue;
    if (OPERATOR.test(text.slice(start + match[0].length))) continue;
    const command = match[2].replace(/\s+/g, " ");
    if (!commands.includes(command)) commands.push(command);
    if (commands.length === MAX_CHECKS) break;
  }
  return commands.map((command, i) => ({
    id: `requested-verification-${i + 1}`,
    kind: "command",
    toolId: COMMAND_TOOL,
    arguments: { command },
    result: {},
    afterMutations: true,
  }));
}
