// The program's processes started with a test's config folder, found in
// /proc by their command line and their XDG_CONFIG_HOME: a test waits for
// these to end before it restarts the program on the same folder.
import { readFileSync, readdirSync } from "node:fs";

export function programPids(home, binary = process.env.ZENDRIK_DESKTOP_BINARY) {
  const marker = `XDG_CONFIG_HOME=${home.env.XDG_CONFIG_HOME}`;
  return readdirSync("/proc").filter((name) => /^\d+$/.test(name)).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "utf8").startsWith(binary) &&
        readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(marker);
    } catch {
      return false;
    }
  });
}
