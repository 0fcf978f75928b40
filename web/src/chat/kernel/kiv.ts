// Plan changes while a run works: when the user revises a KIV plan of the
// chat's project during a live run, the run is told once, after 1.5 s of
// quiet, with the plan's current stages. Revisions already passed on, and
// those older than the run (or than its last answered input), are not
// told again.
import { systemClock, type Clock } from "../../models/clock";

export const KIV_QUIET_MS = 1_500;
const STEP_LINES = 12;
const ID_UNITS = 256;
const TEXT_UNITS = 32_768;

export interface KivPlanRevision {
  eventId: string;
  at: number; // milliseconds
  planId: string;
  title?: string;
  version?: number;
  steps?: { title?: string }[];
}

const clean = (text: string | undefined) => (text ?? "").replace(/[\u0000-\u001f\u007f-\u009f]/g, " ").trim() || "без названия";

export function kivSteeringText(latest: KivPlanRevision, count: number): string {
  let text = `Я изменил план в KIV во время работы: «${clean(latest.title)}»`;
  if (typeof latest.version === "number") text += `, версия ${latest.version}`;
  if (count > 1) text += ` (правок: ${count})`;
  text += ".";
  const steps = latest.steps ?? [];
  if (steps.length > 0) {
    const lines = steps.slice(0, STEP_LINES).map((step, i) => `${i + 1}) ${clean(step.title)}`);
    if (steps.length > STEP_LINES) lines.push(`… ещё ${steps.length - STEP_LINES}`);
    text += `\nАктуальные этапы:\n${lines.join("\n")}`;
  }
  text += "\nПродолжай по изменённому плану; при необходимости прочитай его через kiv_plan_read. Уже выполненное не повторяй.";
  return text.slice(0, TEXT_UNITS);
}

export interface KivWatchOptions {
  // The project's plan revisions made by the user.
  read: () => Promise<KivPlanRevision[]>;
  // When the run started, and when it last took an answer (milliseconds).
  since: () => number;
  steer: (inputId: string, text: string) => Promise<unknown>;
  clock?: Clock;
}

// Call `changed` for every change of the project's KIV record; a steering
// input follows once the record stayed quiet for 1.5 s.
export class KivPlanWatch {
  private readonly passed = new Set<string>();
  private quiet: AbortController | null = null;

  constructor(private readonly options: KivWatchOptions) {}

  changed(): Promise<void> {
    this.quiet?.abort();
    const quiet = (this.quiet = new AbortController());
    return (this.options.clock ?? systemClock).sleep(KIV_QUIET_MS, quiet.signal).then(
      () => this.tell(),
      () => undefined,
    );
  }

  stop(): void {
    this.quiet?.abort();
  }

  private async tell(): Promise<void> {
    const since = this.options.since();
    const fresh = (await this.options.read()).filter((r) => r.at > since && !this.passed.has(r.eventId)).sort((a, b) => a.at - b.at);
    if (fresh.length === 0) return;
    const latest = fresh[fresh.length - 1];
    const count = fresh.filter((r) => r.planId === latest.planId).length;
    await this.options.steer(`kiv-plan:${latest.eventId}`.slice(0, ID_UNITS), kivSteeringText(latest, count));
    for (const revision of fresh) this.passed.add(revision.eventId);
  }
}
