// @vitest-environment node
import { describe, expect, test } from "vitest";
import { ManualClock, until } from "../../../test/kernel-engine";
import { kivSteeringText, KivPlanWatch, type KivPlanRevision } from "./kiv";

const revision = (eventId: string, at: number, steps: string[], version = at): KivPlanRevision => ({
  eventId,
  at,
  planId: "plan-1",
  title: "Запуск\tбета",
  version,
  steps: steps.map((title) => ({ title })),
});

function watch(revisions: KivPlanRevision[]) {
  const clock = new ManualClock();
  const sent: [string, string][] = [];
  const w = new KivPlanWatch({
    read: async () => revisions,
    since: () => 100,
    steer: async (id, text) => sent.push([id, text]),
    clock,
  });
  return { clock, sent, w };
}

describe("KIV plan steering", () => {
  test("two revisions in one quiet period give one input naming the count and the later steps", async () => {
    const revisions = [revision("ev-1", 200, ["Собрать"]), revision("ev-2", 300, ["Собрать", "Проверить"])];
    const { clock, sent, w } = watch(revisions);
    void w.changed();
    clock.advance(1_000);
    const done = w.changed();
    clock.advance(1_499);
    await until(() => clock.sleeping() === 1);
    expect(sent).toEqual([]);
    clock.advance(1);
    await done;
    expect(sent).toEqual([
      [
        "kiv-plan:ev-2",
        "Я изменил план в KIV во время работы: «Запуск бета», версия 300 (правок: 2).\nАктуальные этапы:\n1) Собрать\n2) Проверить\nПродолжай по изменённому плану; при необходимости прочитай его через kiv_plan_read. Уже выполненное не повторяй.",
      ],
    ]);

    revisions.push(revision("ev-3", 400, ["Выпустить"]));
    const third = w.changed();
    clock.advance(1_500);
    await third;
    expect(sent.map(([id]) => id)).toEqual(["kiv-plan:ev-2", "kiv-plan:ev-3"]);
    expect(sent[1][1]).not.toContain("правок");
  });

  test("revisions made before the run are not told", async () => {
    const { clock, sent, w } = watch([revision("ev-0", 50, ["Старое"])]);
    const done = w.changed();
    clock.advance(1_500);
    await done;
    expect(sent).toEqual([]);
  });

  test("fourteen stages show twelve and the rest as a count", () => {
    const steps = Array.from({ length: 14 }, (_, i) => `Этап ${i + 1}`);
    const text = kivSteeringText({ ...revision("ev", 1, steps), title: "" }, 1);
    expect(text).toContain("«без названия»");
    expect(text).toContain("12) Этап 12\n… ещё 2\n");
    expect(text).not.toContain("13) ");
  });
});
