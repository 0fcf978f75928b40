// Which benchmarks bench/ holds and how each runs (bench/run.mjs runs
// them). A script in bench/ that is neither a benchmark here nor one of the
// helpers stops the run: a benchmark left out would never be measured.
import { readdirSync } from "node:fs";
import path from "node:path";

// Every benchmark and how it runs: "cpp" programs of the bench preset,
// "node" scripts (the interface's modules bundled for Node), "page"
// scripts (Chromium on web/dist), "window" scripts (the optimised program
// through WebKitWebDriver, under an X server and bus of their own) and
// "harness" scripts (the optimised shell harness, likewise).
const SCRIPTS = (program, out) => ({
  change_preview: { kind: "node" },
  internet_wording: { kind: "node" },
  run_text_rules: { kind: "node" },
  tool_catalogue: { kind: "node" },
  chat_list: { kind: "page" },
  chat_stream: { kind: "page" },
  document_reader: { kind: "page" },
  interface_boot: { kind: "page" },
  interface_translate: { kind: "page" },
  kernel_client_poll: { kind: "page" },
  model_stream: { kind: "page" },
  tikku_frame: { kind: "page" },
  cold_start: { kind: "window", args: [program, path.join(out, "bench/bare_webview")] },
  shell_assets: { kind: "window", args: [program] },
  workbench_open: { kind: "window", args: [program] },
  mcp_window: { kind: "window", args: [program] },
  terminal_window: { kind: "window", args: [program] },
  shell_channel: { kind: "harness", args: [path.join(out, "bench/shell_harness")] },
  shell_events: { kind: "harness", args: [path.join(out, "bench/shell_harness")] },
});
// Modules the benchmarks import or start; not benchmarks themselves.
export const HELPERS = new Set(["run", "summary", "interface_support", "shell_common", "mcp_sdk_client", "mcp_sdk_http_client", "native_stream_reader"]);

// The benchmarks of `root`/bench in name order, each with its kind and the
// command that runs it against the build in `out`.
export function benchmarks(root, out) {
  const program = path.join(out, "src/zendrik-desktop");
  const withDisplay = path.join(root, "tests/support/with-display.sh");
  const scripts = SCRIPTS(program, out);
  const list = [];
  const files = readdirSync(path.join(root, "bench")).sort();
  for (const file of files) {
    const name = file.replace(/\.(cpp|mjs)$/, "");
    if (file.endsWith(".cpp")) {
      list.push({ name, kind: "cpp", command: [path.join(out, "bench", name)] });
    } else if (file.endsWith(".mjs") && !HELPERS.has(name)) {
      const script = scripts[name];
      // A new script must say how it runs: one left out would never be measured.
      if (!script) throw new Error(`bench/${file} is neither a benchmark of bench/support/catalogue.mjs nor one of its helpers`);
      const node = [process.execPath, path.join(root, "bench", file), ...(script.args ?? [])];
      const windowed = script.kind === "window" || script.kind === "harness";
      list.push({ name, kind: script.kind, command: windowed ? [withDisplay, "--", ...node] : node });
    }
  }
  return list;
}

