// The direct path's loop guards: repeated identical calls, cycles of the
// same steps, replies that stop to ask, the self-check before a final
// answer and the warning on an unconfirmed success claim.
export const RESULT_LIMIT = 20_000;
export const STEP_LIMIT_NOTE =
  "Лимит шагов этого ответа исчерпан, инструменты больше недоступны. Ответь пользователю сейчас: что уже сделано (с путями к файлам), что осталось и что для этого нужно.";
export const NUDGE_TEXT =
  "[Zendrik] Ты остановился, не сделав задачу: не спрашивай и не перечисляй шаги словами — пользователь уже попросил, разрешение есть. Вызови нужный инструмент сейчас. Спроси, только если без ответа пользователя работа невозможна.";

export function cutResult(text: string): string {
  if (text.length <= RESULT_LIMIT) return text;
  return `${text.slice(0, RESULT_LIMIT)}\n…(результат обрезан: показаны первые ${RESULT_LIMIT} символов)`;
}

function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(",")}]`;
  if (value && typeof value === "object") {
    const entries = Object.entries(value as Record<string, unknown>).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return `{${entries.map(([k, v]) => `${JSON.stringify(k)}:${canonical(v)}`).join(",")}}`;
  }
  return JSON.stringify(value) ?? "null";
}

function parseArgs(args: string): unknown {
  try {
    return JSON.parse(args);
  } catch {
    return args;
  }
}

// Same tool, same arguments: two failures stop it, three successes stop it.
export class IdenticalCalls {
  private calls = new Map<string, { failed: number; succeeded: number; asked: number }>();
  refusals = 0;

  private key(name: string, args: string): string {
    return `${name}\u0000${canonical(parseArgs(args))}`;
  }

  // The refusal text when the call must not run again, else null.
  check(name: string, args: string): string | null {
    const entry = this.calls.get(this.key(name, args)) ?? { failed: 0, succeeded: 0, asked: 0 };
    entry.asked += 1;
    this.calls.set(this.key(name, args), entry);
    if (entry.failed >= 2) {
      this.refusals += 1;
      return `ERROR: [Zendrik] Не выполнено: ${name} с этими аргументами уже дважды завершился ошибкой. Повторять его бессмысленно. Сделай по-другому или напиши пользователю, что не получается и почему.`;
    }
    if (entry.succeeded >= 3) {
      this.refusals += 1;
      return `ERROR: [Zendrik] Не выполнено: ${name} с этими аргументами уже сделан ${entry.asked - 1} раза, результат выше и он не изменится. Переходи к следующему шагу задачи или напиши пользователю итог.`;
    }
    return null;
  }

  record(name: string, args: string, ok: boolean): void {
    const entry = this.calls.get(this.key(name, args))!;
    if (ok) entry.succeeded += 1;
    else entry.failed += 1;
  }
}

const FREE_TEXT_FIELDS = new Set(["text", "content", "contents", "value", "message", "body", "code", "query", "prompt"]);

export function signature(name: string, args: string): string {
  const parsed = parseArgs(args);
  if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
    const kept = Object.fromEntries(Object.entries(parsed).filter(([k]) => !FREE_TEXT_FIELDS.has(k)));
    return `${name}\u0000${canonical(kept)}`;
  }
  return `${name}\u0000${canonical(parsed)}`;
}

export const cycleNote = (steps: string) =>
  `[Zendrik] Ты уже четвёртый раз подряд повторяешь одни и те же шаги: ${steps}. Продолжай так, только если это повторение действительно нужно. Иначе найди, чего не хватает: другой инструмент или другой элемент, перезагрузку страницы через show_page — или сообщи пользователю, что получилось и что мешает.`;

// Signatures of executed calls; a block of 1 to 6 repeated 4 times in a row
// is a cycle.
export class CycleWatch {
  private signatures: { sig: string; name: string }[] = [];
  cycles = 0;

  // The note for the tool result when this call closed a cycle, else null.
  add(name: string, args: string): string | null {
    this.signatures.push({ sig: signature(name, args), name });
    const list = this.signatures;
    for (let size = 1; size <= 6; size += 1) {
      if (list.length < size * 4) break;
      const tail = list.slice(-size * 4);
      const block = tail.slice(0, size).map((s) => s.sig);
      if (tail.every((s, i) => s.sig === block[i % size])) {
        this.cycles += 1;
        this.signatures = [];
        return cycleNote(tail.slice(0, size).map((s) => s.name).join(" → "));
      }
    }
    return null;
  }
}

// Phrases that ask for permission or offer to continue instead of acting.
const ASKING = [
  /давайте я/i,
  /давай я/i,
  /хотите,? (чтобы )?я/i,
  /хочу ли я/i,
  /попробовать (снова|ещё раз|еще раз)/i,
  /\[да\/нет\]/i,
  /если это так,? (давайте|я)/i,
  /могу (я )?(это )?(сделать|открыть|добавить|запустить|исправить|повторить)/i,
  /продолжить\?/i,
  /начинать\?/i,
  /приступить\?/i,
  /если вы (укажете|уточните|подтвердите)/i,
  /могу предложить/i,
  /я смогу помочь дальше/i,
];

export function stopsToAsk(text: string, toolNames: readonly string[]): boolean {
  const tail = text.slice(-600);
  if (ASKING.some((re) => re.test(tail))) return true;
  const opens = (text.match(/<think>/g) ?? []).length;
  const closes = (text.match(/<\/think>/g) ?? []).length;
  if (opens > closes) return true;
  return text.split("\n").some((line) => {
    const trimmed = line.trim();
    return toolNames.some((name) => trimmed === name || trimmed.startsWith(`${name}(`) || trimmed.startsWith(`${name} (`) || trimmed.startsWith(`${name}{`) || trimmed.startsWith(`${name} {`));
  });
}

// The self-check message after a changing tool succeeded.
export function selfCheckMessage(lastToolAnswer: string): string {
  const lines = lastToolAnswer.split("\n");
  const start = lines.findIndex((l) => /Изменилось|После перезагрузки/.test(l));
  const changes = start < 0 ? [] : lines.slice(start);
  const parts: string[] = [];
  if (changes.length > 0) parts.push(`Что показал последний шаг — сверь с этим каждое своё утверждение:\n${changes.join("\n")}`);
  parts.push(
    "[Zendrik] Прежде чем закончить, проверь себя. Пройди по каждому пункту запроса пользователя и сверь с последними ответами инструментов — их текст и есть факты, а не твои намерения. Если что-то не сделано или результат этому противоречит — исправь сейчас инструментами. Если всё сделано — ответь коротко, по пунктам, чем это подтверждено.",
  );
  parts.push(`Последний ответ инструмента целиком:\n${lastToolAnswer.slice(0, 2_500)}`);
  return parts.join("\n\n");
}

const CLAIMS = /готово|проверено|проверил|подтвержд|убедил|(всё|все) сделано|успешно|выполнено/i;

export interface ToolAnswer {
  name: string;
  text: string;
  ok: boolean;
}

// Why the tool answers contradict a claimed success, or [] when they do not
// (or nothing is claimed).
export function contradictions(finalText: string, answers: readonly ToolAnswer[]): string[] {
  if (!CLAIMS.test(finalText) || answers.length === 0) return [];
  const reasons: string[] = [];
  const reload = [...answers].reverse().find((a) => /После перезагрузки/.test(a.text));
  if (reload && reload.text.split("\n").some((l) => /было .* стало|пропало/i.test(l))) {
    reasons.push("после перезагрузки страница изменилась");
  }
  const lastInteraction = [...answers].reverse().find((a) => /click|type|press|fill/i.test(a.name));
  if (lastInteraction && /^\s*Изменилось:\s*ничего/m.test(lastInteraction.text)) {
    reasons.push("последний клик или ввод ничего не изменил");
  }
  if (!answers[answers.length - 1].ok) reasons.push("последний шаг завершился ошибкой");
  return reasons;
}

export function claimWarning(reasons: readonly string[]): string {
  return `> ⚠️ **Zendrik:** проверка в этом ответе этого не подтверждает — ${reasons.join("; ")}. Проверьте результат сами.`;
}
