// Switching the built interface to English and back over 5,000 extra text
// nodes, against a TreeWalker pass that reads the same nodes. Target: each
// direction ≤ 10 × the reference and ≤ 150 ms.
//
//   node bench/interface_translate.mjs [--nodes N]
import path from "node:path";
import { launch, median, serve, webDir } from "./interface_support.mjs";
import { target } from "./support/figures.mjs";

// The p99 by the rule `median` uses (the sample at floor(q of the count)),
// not nearest rank, so that the figures stay comparable with earlier runs.
function p99(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(0.99 * sorted.length))];
}

const nodes = Number(process.argv[process.argv.indexOf("--nodes") + 1]) || 5000;
const TEXTS = ["Настройки", "Модели", "3 файла", "Удалить?", "Новый чат", "Проверьте подключение. Файл сохранён.", "Непереводимый текст"];

// A signed-in profile, so that the page opens on the workspace with its
// language switch.
const SIGNED_IN = {
  step: "workspace",
  mode: "normal",
  user: { id: "u-bench", email: "bench@example.test", login: "bench", name: "Bench", provider: "email" },
  authSession: { provider: "email", authenticatedAt: Date.now(), rawProfile: null, tokenStored: true, refreshable: true },
};

const server = await serve(path.join(webDir, "dist"));
const browser = await launch();
try {
  const rounds = [];
  for (let round = 0; round < 5; round++) {
    const context = await browser.newContext();
    await context.addInitScript((state) => localStorage.setItem("zendrik_desktop_state", JSON.stringify(state)), SIGNED_IN);
    const page = await context.newPage();
    await page.goto(`${server.origin}/index.html`);
    await page.waitForSelector(".workspace");
    const reference = await page.evaluate(
      ([count, texts]) => {
        const box = document.createElement("div");
        box.id = "bench-box";
        for (let i = 0; i < count; i++) {
          const span = document.createElement("span");
          span.textContent = texts[i % texts.length];
          box.append(span);
        }
        document.body.append(box);
        const t0 = performance.now();
        const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
        let chars = 0;
        for (let n = walker.nextNode(); n; n = walker.nextNode()) chars += n.data.length;
        return chars > 0 ? performance.now() - t0 : 0;
      },
      [nodes, TEXTS],
    );
    // One switch: the click's own work plus the observer's pass over the
    // records it caused (a microtask queued before ours).
    const toggle = (expected) =>
      page.evaluate(async (want) => {
        const t0 = performance.now();
        document.querySelector(".language-switch").click();
        await Promise.resolve();
        const ms = performance.now() - t0;
        return { ms, lang: document.documentElement.lang, sample: document.getElementById("bench-box").firstChild.textContent, want };
      }, expected);
    const en = await toggle("en");
    await page.waitForFunction(() => document.querySelector(".language-switch").dataset.language === "en");
    const ru = await toggle("ru");
    rounds.push({ reference, toEnglish: en.ms, back: ru.ms, sample: en.sample, restored: ru.sample });
    if (process.env.BENCH_VERBOSE) console.log(rounds.at(-1));
    await context.close();
  }
  const last = rounds.at(-1);
  if (last.sample !== "Settings" || last.restored !== "Настройки") throw new Error(`translation did not run: ${JSON.stringify(last)}`);
  const referenceTimes = rounds.map((r) => r.reference);
  const reference = Math.max(median(referenceTimes), 0.1);
  const theirs = { p50: median(referenceTimes), p99: p99(referenceTimes) };
  for (const [name, key] of [["to English", "toEnglish"], ["back to Russian", "back"]]) {
    const times = rounds.map((r) => r[key]);
    const ms = median(times);
    const ours = { p50: ms, p99: p99(times) };
    console.log(`${name}: ${ms.toFixed(1)} ms over ${nodes} nodes; TreeWalker read ${reference.toFixed(2)} ms`);
    target(`switch ${name}, p50 ratio to a TreeWalker read`, `${(ms / reference).toFixed(1)} x`, "<= 10 x", ms <= 10 * reference, { ours, reference: theirs });
    target(`switch ${name}, p50`, `${ms.toFixed(1)} ms`, "<= 150 ms", ms <= 150, { ours });
  }
} finally {
  await browser.close();
  await server.stop();
}
