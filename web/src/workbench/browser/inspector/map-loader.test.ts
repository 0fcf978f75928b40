import { describe, expect, test } from "vitest";
import { sourceMapLoader, type OwnFetch } from "./map-loader";

const map = { version: 3, sources: ["App.tsx"], mappings: "AAAA" };

function server(files: Record<string, string>) {
  const reads: { address: string; cache: RequestCache | undefined }[] = [];
  const fetch: OwnFetch = async (address, init) => {
    reads.push({ address, cache: init.cache });
    const body = files[address];
    return new Response(body ?? "not found", { status: body === undefined ? 404 : 200 });
  };
  return { fetch, reads };
}

describe("source map loading", () => {
  test("an external map is resolved against the script and read from the cache", async () => {
    const { fetch, reads } = server({
      "http://h/src/App.tsx": "code\n//# sourceMappingURL=maps/App.tsx.map",
      "http://h/src/maps/App.tsx.map": JSON.stringify(map),
    });
    const load = sourceMapLoader(fetch);
    expect(await load("http://h/src/App.tsx")).toEqual({ map, base: "http://h/src/maps/App.tsx.map" });
    expect(reads).toEqual([
      { address: "http://h/src/App.tsx", cache: "force-cache" },
      { address: "http://h/src/maps/App.tsx.map", cache: "force-cache" },
    ]);
  });

  test("an inline map is relative to the script", async () => {
    const inline = `data:application/json;base64,${btoa(JSON.stringify(map))}`;
    const { fetch } = server({ "https://h/a.js": `code\n//# sourceMappingURL=${inline}` });
    expect(await sourceMapLoader(fetch)("https://h/a.js")).toEqual({ map, base: "https://h/a.js" });
  });

  test("concurrent lookups of one address share one read", async () => {
    const { fetch, reads } = server({ "http://h/a.js": "no map here" });
    const load = sourceMapLoader(fetch);
    const answers = await Promise.all([load("http://h/a.js"), load("http://h/a.js"), load("http://h/a.js")]);
    expect(answers).toEqual([null, null, null]);
    expect(reads).toHaveLength(1);
  });

  test.each([
    ["a missing script", {}, "http://h/a.js"],
    ["a missing map", { "http://h/a.js": "//# sourceMappingURL=a.js.map" }, "http://h/a.js"],
    ["a map that is not JSON", { "http://h/a.js": "//# sourceMappingURL=a.js.map", "http://h/a.js.map": "{" }, "http://h/a.js"],
    ["an unreadable inline map", { "http://h/a.js": "//# sourceMappingURL=data:application/json;base64,@" }, "http://h/a.js"],
    ["a file address", { "file:///a.js": "//# sourceMappingURL=a.js.map" }, "file:///a.js"],
  ])("%s gives no map", async (_, files, address) => {
    const { fetch, reads } = server(files);
    expect(await sourceMapLoader(fetch)(address)).toBeNull();
    if (address.startsWith("file:")) expect(reads).toEqual([]);
  });

  test("a failing fetch and a missing fetch give no map", async () => {
    const failing: OwnFetch = () => Promise.reject(new TypeError("Failed to fetch"));
    expect(await sourceMapLoader(failing)("http://h/a.js")).toBeNull();
    expect(await sourceMapLoader(null)("http://h/a.js")).toBeNull();
  });
});
