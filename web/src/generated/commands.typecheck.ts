// Compiled by `tsc --noEmit` only: the generated types must refuse calls
// with wrong argument types. A line marked @ts-expect-error that compiles
// cleanly makes tsc fail.
import type { CommandArgs, CommandResults } from "./commands";

function invoke<K extends keyof CommandArgs>(_name: K, _args: CommandArgs[K]): CommandResults[K] {
  return undefined as unknown as CommandResults[K];
}

export function typecheckSamples(): void {
  invoke("desktop_keep_awake_set", { enabled: true });
  // @ts-expect-error: "enabled" is a boolean, not a text
  invoke("desktop_keep_awake_set", { enabled: "yes" });
  // @ts-expect-error: "id" is required
  invoke("tests_stop", {});
  invoke("skills_list", { projectPath: null });
  invoke("skills_list", {});
  const open: boolean = invoke("desktop_link_open", { url: "https://example.org" });
  void open;
}
