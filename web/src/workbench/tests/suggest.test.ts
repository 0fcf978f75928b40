// @vitest-environment node
import { describe, expect, test } from "vitest";
import { markerFiles, suggestCommand } from "./suggest";

const SCRIPT = JSON.stringify({ scripts: { test: "vitest run" } });
const STUB = JSON.stringify({ scripts: { test: 'echo "Error: no test specified" && exit 1' } });

describe("suggested test command", () => {
  test.each([
    ["a real test script", ["package.json"], SCRIPT, "npm test"],
    ["pnpm's lock file", ["package.json", "pnpm-lock.yaml", "yarn.lock"], SCRIPT, "pnpm test"],
    ["yarn's lock file", ["package.json", "yarn.lock", "bun.lockb"], SCRIPT, "yarn test"],
    ["bun's binary lock file", ["package.json", "bun.lockb"], SCRIPT, "bun run test"],
    ["bun's text lock file", ["package.json", "bun.lock"], SCRIPT, "bun run test"],
    ["the no-test stub falls through", ["package.json", "Cargo.toml"], STUB, "cargo test"],
    ["an unparsable package.json has no scripts", ["package.json", "go.mod"], "{ scripts: ", "go test ./..."],
    ["a blank script", ["package.json"], JSON.stringify({ scripts: { test: "  " } }), null],
    ["a script that is not text", ["package.json"], JSON.stringify({ scripts: { test: ["jest"] } }), null],
    ["a lock file without package.json", ["yarn.lock"], "{}", null],
    ["Cargo.toml before go.mod", ["Cargo.toml", "go.mod"], "{}", "cargo test"],
    ["go.mod before Python", ["go.mod", "pyproject.toml"], "{}", "go test ./..."],
    ["pytest.ini", ["pytest.ini"], "{}", "python -m pytest"],
    ["pyproject.toml", ["pyproject.toml"], "{}", "python -m pytest"],
    ["setup.cfg", ["setup.cfg"], "{}", "python -m pytest"],
    ["tox.ini", ["tox.ini"], "{}", "python -m pytest"],
    ["conftest.py", ["conftest.py", "Gemfile"], "{}", "python -m pytest"],
    ["Gemfile", ["Gemfile", "mix.exs"], "{}", "bundle exec rake test"],
    ["mix.exs", ["mix.exs"], "{}", "mix test"],
    ["nothing known", ["README.md"], "{}", null],
  ])("%s", (_, files, packageJson, expected) => {
    expect(suggestCommand(new Set(files), packageJson)).toBe(expected);
  });

  test("only files at the root count, folders of the same name do not", () => {
    const listing = [
      { name: "Cargo.toml", path: "Cargo.toml", dir: true },
      { name: "go.mod", path: "go.mod", dir: false },
      { name: "notes.txt", path: "notes.txt", dir: false },
      null,
      { name: 5 },
    ];
    expect([...markerFiles(listing)]).toEqual(["go.mod"]);
    expect(markerFiles("not a list").size).toBe(0);
  });
});
