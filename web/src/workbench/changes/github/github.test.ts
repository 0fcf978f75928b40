// @vitest-environment node
// Which remotes name a repository on the code host, the API base accepted,
// and the client's answers: headers, reasons, and the fields it reads.
import { describe, expect, test } from "vitest";
import { GitHubClient } from "./client";
import { normalizeApiBase, parseGitHubRemote } from "./remote";

describe("remote parsing", () => {
  const ENTERPRISE = "https://git.corp.example/api/v3";
  test.each([
    ["scp-like with .git", "git@github.com:octo/tools.git", undefined, "octo/tools"],
    ["https without .git", "https://github.com/octo/tools", undefined, "octo/tools"],
    ["https with user and trailing slash", "https://me@github.com/octo/tools.git/", undefined, "octo/tools"],
    ["ssh URL with port", "ssh://git@github.com:22/octo/tools.git", undefined, "octo/tools"],
    ["host in capitals", "https://GitHub.com/octo/tools", undefined, "octo/tools"],
    ["extra segments", "https://github.com/octo/tools/tree/main", undefined, "octo/tools"],
    ["one segment", "git@github.com:octo.git", undefined, null],
    ["another forge", "https://gitlab.com/octo/tools.git", undefined, null],
    ["a look-alike host", "https://github.com.evil.example/octo/tools", undefined, null],
    ["a local path", "/srv/git/tools.git", undefined, null],
    ["nothing", "", undefined, null],
    ["an Enterprise host with its base", "git@git.corp.example:team/app.git", ENTERPRISE, "team/app"],
    ["github.com with an Enterprise base", "https://github.com/octo/tools", ENTERPRISE, "octo/tools"],
    ["an Enterprise host with the public base", "git@git.corp.example:team/app.git", undefined, null],
    ["a loopback host with its base", "http://127.0.0.1:8788/o/r.git", "http://127.0.0.1:8788", "o/r"],
  ])("%s", (_name, remote, base, slug) => {
    expect(parseGitHubRemote(remote, base)?.slug ?? null).toBe(slug);
  });

  test.each([
    ["https://api.github.com/", "https://api.github.com"],
    [" https://git.corp.example/api/v3 ", "https://git.corp.example/api/v3"],
    ["http://127.0.0.1:8788", "http://127.0.0.1:8788"],
    ["http://localhost:9000/api", "http://localhost:9000/api"],
    ["http://git.corp.example/api", null],
    ["https://user:pass@api.github.com", null],
    ["ftp://api.github.com", null],
    ["api.github.com", null],
  ])("API base %s", (text, base) => {
    expect(normalizeApiBase(text)).toBe(base);
  });
});

type Reply = { status: number; body?: unknown } | "fail";

function fakeHost(replies: Record<string, Reply>) {
  const calls: { url: string; init: RequestInit }[] = [];
  const fetcher = (async (url: string, init: RequestInit) => {
    calls.push({ url, init });
    const reply = replies[`${init.method} ${url.replace("https://h.example/api", "")}`];
    if (!reply || reply === "fail") throw new TypeError("network");
    return new Response(reply.body === undefined ? "" : JSON.stringify(reply.body), { status: reply.status });
  }) as unknown as typeof fetch;
  return { calls, client: new GitHubClient("https://h.example/api", "tok", fetcher) };
}

describe("client", () => {
  test("sends the three headers with the token, and only to the base", async () => {
    const { calls, client } = fakeHost({ "GET /user": { status: 200, body: { login: "ada" } } });
    expect(await client.user()).toEqual({ ok: true, login: "ada" });
    expect(calls[0].url).toBe("https://h.example/api/user");
    expect(calls[0].init.headers).toEqual({
      Accept: "application/vnd.github+json",
      "X-GitHub-Api-Version": "2022-11-28",
      Authorization: "Bearer tok",
    });
  });

  test("answers reasons instead of throwing", async () => {
    const { client } = fakeHost({
      "GET /user": { status: 401 },
      "GET /repos/o/gone": { status: 404 },
      "GET /repos/o/r/pulls/9": { status: 404 },
      "GET /repos/o/r/pulls/9/reviews?per_page=100": { status: 404 },
      "GET /repos/o/r": { status: 500 },
      "POST /repos/o/r/pulls": { status: 403 },
    });
    expect(await client.user()).toEqual({ ok: false, reason: "unauthorized" });
    expect(await client.repository("o/gone")).toEqual({ ok: false, reason: "not-found" });
    expect(await client.pullState("o/r", 9)).toEqual({ ok: false, reason: "not-found" });
    expect(await client.reviews("o/r", 9)).toEqual({ ok: false, reason: "http-404" });
    expect(await client.repository("o/r")).toEqual({ ok: false, reason: "http-500" });
    expect(await client.createPull("o/r", { title: "", head: "f", base: "main", body: "" })).toEqual({ ok: false, reason: "forbidden" });
    expect(await client.openPull("o/r", "o", "f")).toEqual({ ok: false, reason: "unreachable" });
    expect(await new GitHubClient("https://h.example/api", null).user()).toEqual({ ok: false, reason: "empty" });
    expect(await client.checks("o/r", "")).toEqual({ ok: false, reason: "empty" });
  });

  test("a refused creation carries the first error's message, else the answer's", async () => {
    const first = fakeHost({ "POST /repos/o/r/pulls": { status: 422, body: { message: "Validation Failed", errors: [{ message: "A pull request already exists" }] } } });
    expect(await first.client.createPull("o/r", { title: " ", head: "f", base: "main", body: "" })).toEqual({
      ok: false,
      reason: "rejected",
      detail: "A pull request already exists",
    });
    expect(JSON.parse(String(first.calls[0].init.body))).toEqual({ title: "f", head: "f", base: "main", body: "" });
    const bare = fakeHost({ "POST /repos/o/r/pulls": { status: 422, body: { message: "Validation Failed" } } });
    expect(await bare.client.createPull("o/r", { title: "t", head: "f", base: "main", body: "" })).toMatchObject({ detail: "Validation Failed" });
  });

  test("reads the open pull request by owner and branch, the state, checks and reviews", async () => {
    const { calls, client } = fakeHost({
      "GET /repos/o/r/pulls?head=o%3Afeat%2Fx&state=open": { status: 200, body: [{ number: 7, title: "X", html_url: "u" }] },
      "GET /repos/o/r/pulls/7": { status: 200, body: { merged: false, head: { sha: "a/b" }, html_url: "u", comments: 2, review_comments: 3 } },
      "GET /repos/o/r/commits/a%2Fb/check-runs?per_page=100": {
        status: 200,
        body: {
          check_runs: [
            { name: "lint", status: "completed", conclusion: "failure" },
            { name: "e2e", status: "completed", conclusion: "timed_out" },
            { name: "unit", status: "in_progress", conclusion: null },
            { name: "docs", status: "completed", conclusion: "neutral" },
          ],
        },
      },
      "GET /repos/o/r/pulls/7/reviews?per_page=100": {
        status: 200,
        body: [
          { user: { login: "a" }, state: "CHANGES_REQUESTED" },
          { user: { login: "a" }, state: "COMMENTED" },
          { user: { login: "b" }, state: "CHANGES_REQUESTED" },
          { user: { login: "b" }, state: "APPROVED" },
          { user: { login: "c" }, state: "APPROVED" },
        ],
      },
    });
    expect(await client.openPull("o/r", "o", "feat/x")).toEqual({ ok: true, pull: { number: 7, title: "X", url: "u" } });
    expect(await client.pullState("o/r", 7)).toEqual({ ok: true, state: "open", merged: false, sha: "a/b", url: "u", comments: 5 });
    expect(await client.checks("o/r", "a/b")).toEqual({ ok: true, total: 4, failed: 2, running: 1, failedNames: ["lint", "e2e"] });
    expect(await client.reviews("o/r", 7)).toEqual({ ok: true, changesRequested: 1, approvals: 2 });
    expect(calls.every((c) => c.init.credentials === "omit")).toBe(true);
  });
});
