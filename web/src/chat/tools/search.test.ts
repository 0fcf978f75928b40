// @vitest-environment node
import { describe, expect, it } from "vitest";
import { nameTerms, queryTerms, scoreTools, searchHits, searchIndexOf, textTerms, type SearchableTool } from "./search";

function tool(safeName: string, description = "", serverId = "zendrik-test", mcpName = safeName): SearchableTool {
  return { safeName, mcpName, serverId, description };
}

const names = (tools: SearchableTool[]) => tools.map((t) => t.safeName);

describe("words of a text", () => {
  it.each([
    ["Read THE file, a b", ["read", "the", "file"]],
    ["ｆｉｌｅ① №5", ["file1", "no5"]], // NFKC: full-width letters, circled digits and "№" become plain ASCII
    ["Прочитай ФАЙЛ файл", ["прочитай", "файл"]],
    ["x2 v1.2 --- __init__", ["x2", "v1", "init"]],
    ["Read the file, then файл Read", ["read", "the", "file", "then", "файл"]],
    ["", []],
  ])("%j", (text, terms) => {
    expect(textTerms(text)).toEqual(terms);
  });

  it("splits camel case in names and takes all three names", () => {
    expect(nameTerms({ safeName: "mcp_abc_readFile", mcpName: "HTTPServerList", serverId: "myGitHub-v2Api" })).toEqual([
      "mcp",
      "abc",
      "read",
      "file",
      "http",
      "server",
      "list",
      "my",
      "git",
      "hub",
      "v2",
      "api",
    ]);
  });
});

describe("words of a query", () => {
  it.each([
    ["прочитай файлы в папке", ["прочитай", "файлы", "папке", "read", "file", "files", "directory", "folder"]],
    ["открой url", ["открой", "url", "web", "fetch"]],
    // whole-word entries do not match longer words
    ["urlencode sourcesmap", ["urlencode", "sourcesmap"]],
    ["check sources", ["check", "sources", "source", "list", "read"]],
    ["удали задачу", ["удали", "задачу", "delete", "remove", "task", "tasks"]],
    ["источники", ["источники", "web", "fetch", "source", "list", "read"]],
  ])("%j", (query, terms) => {
    expect(queryTerms(query)).toEqual(terms);
  });

  it("reads only the first 512 characters", () => {
    expect(queryTerms("a ".repeat(255) + "xy zz")).toEqual(["xy"]);
    expect(queryTerms("😀".repeat(509) + " ok tail")).toEqual(["ok"]);
  });
});

describe("ranking", () => {
  const catalogue = [
    tool("project_list_files", "List files in the project folder."),
    tool("project_read_file", "Read a text file of the project."),
    tool("project_write_file", "Write a file of the project."),
    tool("web_search", "Search the web for pages."),
    tool("web_fetch", "Fetch a web page by URL."),
    tool("mail_send", "Send an email message.", "mail"),
  ];

  it("puts name hits before description hits and weighs rare words higher", () => {
    // "read" names project_read_file; "pages" is only in a description
    expect(names(scoreTools(catalogue, "read pages"))).toEqual(["project_read_file", "web_search"]);
    // Russian stems reach English names
    expect(names(scoreTools(catalogue, "отправь письмо"))).toEqual(["mail_send"]);
    expect(names(scoreTools(catalogue, "найди в интернете"))[0]).toBe("web_search");
  });

  it("scores by ln(1 + N / (1 + d)) times 8 for a name and 1 for a description", () => {
    const index = searchIndexOf(catalogue);
    const scores = new Map(searchHits(index, "file").map((hit) => [catalogue[hit.index].safeName, hit.score]));
    // "file" is held by the three project tools (names and descriptions)
    const weight = Math.log(1 + 6 / (1 + 3));
    expect(scores.get("project_read_file")).toBeCloseTo(weight * 9, 10);
    expect(scores.get("project_list_files")).toBeCloseTo(weight * 9, 10); // "files" by prefix
    expect(scores.has("web_fetch")).toBe(false);
  });

  it("keeps catalogue order between equal scores", () => {
    const same = [tool("b_alpha"), tool("a_alpha"), tool("c_alpha"), tool("d_beta")];
    expect(names(scoreTools(same, "alpha"))).toEqual(["b_alpha", "a_alpha", "c_alpha"]);
  });

  it.each([
    ["pro", ["project_list_files", "project_read_file", "project_write_file"]], // three characters: prefix
    ["pr", []], // two characters: whole words only
    ["we", []],
    ["web", ["web_search", "web_fetch"]],
  ])("prefix match starts at three characters: %j", (query, expected) => {
    expect(names(scoreTools(catalogue, query))).toEqual(expected);
  });

  it("counts a tool once per word when its text mixes ASCII and other letters", () => {
    const tools = [tool("a_tool", "read files, then читать read"), tool("b_tool", "nothing here")];
    const index = searchIndexOf(tools);
    expect(index.postings[index.words.indexOf("read")]).toEqual({ names: [], descriptions: [0] });
    expect(searchHits(index, "read")[0].score).toBeCloseTo(Math.log(1 + 2 / 2), 10);
  });

  it("gives an exact safe name 10,000 and an exact tool name 5,000", () => {
    const tools = [tool("mcp_x_go", "", "srv", "go"), tool("go", "", "other", "run"), tool("q", "", "s", "q")];
    const hits = searchHits(searchIndexOf(tools), "go");
    const byName = new Map(hits.map((hit) => [tools[hit.index].safeName, hit.score]));
    const weight = Math.log(1 + 3 / 3);
    expect(byName.get("go")).toBeCloseTo(10_000 + weight * 8, 10);
    expect(byName.get("mcp_x_go")).toBeCloseTo(5_000 + weight * 8, 10);
    // a one-letter query has no words but still finds the tool it names
    expect(names(scoreTools(tools, "q"))).toEqual(["q"]);
  });

  it("returns nothing for a query without words that names no tool", () => {
    expect(scoreTools(catalogue, "?! x")).toEqual([]);
    expect(scoreTools(catalogue, "")).toEqual([]);
    expect(scoreTools([], "read")).toEqual([]);
  });

  it("reads a reused tool object anew when its texts changed", () => {
    const kept = tool("alpha", "reads mail");
    expect(names(scoreTools([kept], "mail"))).toEqual(["alpha"]);
    kept.description = "reads calendars";
    expect(names(scoreTools([kept], "mail"))).toEqual([]);
    expect(names(scoreTools([kept], "calendars"))).toEqual(["alpha"]);
  });

  it("reuses the index of the same tools passed in a new list, and only then", () => {
    const tools = [tool("alpha", "reads mail"), tool("beta", "sends mail")];
    const first = searchIndexOf(tools);
    expect(searchIndexOf([...tools]).words).toBe(first.words);
    expect(searchIndexOf([tools[1], tools[0]]).words).not.toBe(first.words);
    expect(names(scoreTools([tools[1], tools[0]], "sends"))).toEqual(["beta"]);
  });

  it("rebuilds its index when the tool list changes in place", () => {
    const tools = [tool("alpha"), tool("gamma")];
    expect(names(scoreTools(tools, "beta"))).toEqual([]);
    tools[1] = tool("beta");
    expect(names(scoreTools(tools, "beta"))).toEqual(["beta"]);
  });

  it("ranks each query of a kept catalogue anew, whatever was asked before", () => {
    const asked: [string, string[]][] = [
      ["read pages", ["project_read_file", "web_search"]],
      ["отправь письмо", ["mail_send"]],
      ["read pages", ["project_read_file", "web_search"]],
      ["", []],
      ["web", ["web_search", "web_fetch"]],
    ];
    for (const [query, expected] of asked) expect(names(scoreTools(catalogue, query))).toEqual(expected);
    // the answer is the caller's own: changing it changes no later answer
    scoreTools(catalogue, "web").pop();
    expect(names(scoreTools(catalogue, "web"))).toEqual(["web_search", "web_fetch"]);
  });

  it("rebuilds its index when the tool list grows", () => {
    const tools = [tool("alpha")];
    expect(names(scoreTools(tools, "beta"))).toEqual([]);
    tools.push(tool("beta"));
    expect(names(scoreTools(tools, "beta"))).toEqual(["beta"]);
  });
});
