// The main road in the real window: the step files e2e/main-road/NN-name.mjs
// (each exporting {title, run(road)}) run in order on one `road` (one HOME,
// one keyring, one project folder, the stand-ins around the program; see
// main-road/road.mjs). Each step is a subtest named by its number and
// title; after the first failure the later steps are skipped, as each may
// build on what the earlier ones left.
//
// ZENDRIK_MAIN_ROAD_STEPS runs a part of the road: "1-6", "3" or "2-4".
// A part that starts later than step 1 still runs on a fresh home, so it
// passes only where its steps do not need the earlier ones' results.
//
// Run under tests/support/with-display.sh (an X server and a session bus);
// ZENDRIK_DESKTOP_BINARY names the program, ZENDRIK_RUNTIME_STAND_IN the
// runtime stand-in (its other builds lie beside it), ZENDRIK_RUNTIME_RELEASES
// the release host stand-in.
import { readdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

import { createRoad } from "./main-road/road.mjs";

const folder = path.join(path.dirname(fileURLToPath(import.meta.url)), "main-road");

// The steps' numbers ZENDRIK_MAIN_ROAD_STEPS names ("N" or "N-M"); every
// step without it.
export function chosenSteps(text) {
  if (!text || text.trim() === "") return () => true;
  const match = /^\s*(\d+)\s*(?:-\s*(\d+))?\s*$/.exec(text);
  if (!match) throw new Error(`ZENDRIK_MAIN_ROAD_STEPS: "${text}" is not "N" or "N-M"`);
  const first = Number(match[1]);
  const last = match[2] === undefined ? first : Number(match[2]);
  if (last < first) throw new Error(`ZENDRIK_MAIN_ROAD_STEPS: "${text}" ends before it starts`);
  return (number) => number >= first && number <= last;
}

const chosen = chosenSteps(process.env.ZENDRIK_MAIN_ROAD_STEPS);
const files = readdirSync(folder)
  .map((name) => ({ name, number: Number(/^(\d\d)-.+\.mjs$/.exec(name)?.[1] ?? NaN) }))
  .filter((file) => Number.isInteger(file.number) && chosen(file.number))
  .sort((a, b) => a.number - b.number);

test("the main road", async (t) => {
  if (files.length === 0) throw new Error(`no step matches ZENDRIK_MAIN_ROAD_STEPS="${process.env.ZENDRIK_MAIN_ROAD_STEPS}"`);
  const steps = [];
  for (const file of files) {
    const { title, run } = await import(pathToFileURL(path.join(folder, file.name)).href);
    if (typeof title !== "string" || typeof run !== "function") throw new Error(`${file.name} exports no {title, run}`);
    steps.push({ ...file, title, run });
  }
  const road = await createRoad();
  let failed = null;
  try {
    for (const step of steps) {
      const name = `step ${step.number}: ${step.title}`;
      if (failed) {
        await t.test(name, { skip: `after ${failed}` }, () => undefined);
        continue;
      }
      await t.test(name, async () => {
        try {
          await step.run(road);
        } catch (error) {
          failed = name;
          const shown = await road.shown();
          error.message = `${name}: ${error.message}${shown ? `\nthe window showed: ${shown}` : ""}`;
          throw error;
        }
      });
    }
  } finally {
    await road.stop();
  }
  if (failed) throw new Error(`the road stopped at ${failed}`);
});
