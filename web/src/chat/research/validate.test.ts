// @vitest-environment node
import { describe, expect, test } from "vitest";
import { publicAddress } from "./address";
import { researchOf, validResearch } from "./validate";

const HASH_A = "a".repeat(64);
const HASH_B = "b".repeat(64);
const QUOTE = "The release ships on the first of March.";

function source(id: string, url: string, sha256: string): Record<string, unknown> {
  return { id, url, sha256, title: "Release notes", capturedAt: "2026-12-15T10:00:00Z", truncated: false, httpStatus: 200 };
}

// Two pages read, both cited; the first address carries a fragment.
function good(): Record<string, any> {
  return {
    version: 1,
    kind: "web_research",
    citationIntegrity: "verified",
    claimEntailment: "not_assessed",
    summary: "Версия 2 выходит в марте.",
    claims: [
      { text: "Release in March", citations: [{ sourceId: "source-1", url: "https://example.com/notes#march", sha256: HASH_A, quote: QUOTE, offset: 10 }] },
      { text: "Confirmed by vendor", citations: [{ sourceId: "source-2", url: "https://vendor.example.org/blog", sha256: HASH_B, quote: QUOTE, offset: 0 }] },
    ],
    sources: [source("source-1", "https://example.com/notes#march", HASH_A), source("source-2", "https://vendor.example.org/blog", HASH_B)],
    limitations: ["Only two pages were read."],
    pagesRead: 2,
    webCalls: 4,
    searches: 2,
    status: "evidence_found",
  };
}

describe("web research results", () => {
  test("a result that keeps every rule is accepted, its addresses without fragments", () => {
    const result = validResearch(good());
    expect(result).not.toBeNull();
    expect(result!.sources.map((s) => s.url)).toEqual(["https://example.com/notes", "https://vendor.example.org/blog"]);
    expect(result!.claims[0].citations[0].url).toBe("https://example.com/notes");
    expect(researchOf(JSON.stringify(good()))).toEqual(result);
  });

  test("a result without claims is accepted as insufficient evidence", () => {
    const value = { ...good(), claims: [], sources: [], status: "insufficient_evidence" };
    expect(validResearch(value)?.status).toBe("insufficient_evidence");
  });

  test.each<[string, (r: Record<string, any>) => void]>([
    ["a source no claim cites", (r) => (r.claims = [r.claims[0]])],
    ["a source on a loopback host written in octal", (r) => (r.sources[1].url = r.claims[1].citations[0].url = "http://0177.0.0.1/x")],
    ["a source on a loopback host written in hex", (r) => (r.sources[1].url = r.claims[1].citations[0].url = "http://0x7f.1/x")],
    ["a source with a credential in its query", (r) => (r.sources[1].url = r.claims[1].citations[0].url = "https://vendor.example.org/blog?access_token=x")],
    ["more sources than pages read", (r) => (r.pagesRead = 1)],
    ["a citation of an unknown source", (r) => (r.claims[1].citations[0].sourceId = "source-3")],
    ["a citation whose hash differs from its source's", (r) => (r.claims[0].citations[0].sha256 = HASH_B)],
    ["a citation whose address differs from its source's", (r) => (r.claims[0].citations[0].url = "https://example.com/other")],
    ["a quote with fewer than 24 visible characters", (r) => (r.claims[0].citations[0].quote = "a b c d e f g h i j k l m n o p q r s t u v w")],
    ["a quote that ends past 8,000", (r) => (r.claims[0].citations[0].offset = 8_000 - QUOTE.length + 1)],
    ["a claim without citations", (r) => (r.claims[0].citations = [])],
    ["more than six claims", (r) => (r.claims = Array.from({ length: 6 }, () => r.claims[0]).concat(r.claims[1]))],
    ["a blank summary", (r) => (r.summary = "  ")],
    ["a wrong status", (r) => (r.status = "insufficient_evidence")],
    ["claims that are not verified", (r) => (r.citationIntegrity = "partial")],
    ["duplicate source ids", (r) => (r.sources[1].id = "source-1")],
    ["a source id with a leading zero", (r) => (r.sources[0].id = r.claims[0].citations[0].sourceId = "source-01")],
    ["an upper-case hash", (r) => (r.sources[0].sha256 = r.claims[0].citations[0].sha256 = "A".repeat(64))],
    ["an unparseable capture time", (r) => (r.sources[0].capturedAt = "yesterday")],
    ["an error status of a page", (r) => (r.sources[0].httpStatus = 404)],
    ["a blank limitation", (r) => (r.limitations = [""])],
    ["too many web calls", (r) => (r.webCalls = 19)],
    ["opened sources fewer than pages read", (r) => (r.openedSources = [r.sources[0]])],
    ["opened sources that carry their text", (r) => (r.openedSources = r.sources.map((s: object) => ({ ...s, text: "page" })))],
    ["an opened source with another hash", (r) => (r.openedSources = [r.sources[0], { ...r.sources[1], sha256: HASH_A }])],
  ])("%s is refused", (_name, spoil) => {
    const value = good();
    spoil(value);
    expect(validResearch(value)).toBeNull();
  });

  test("opened sources that match the cited ones are accepted", () => {
    const value = good();
    value.pagesRead = 3;
    value.openedSources = [...value.sources, source("source-3", "https://third.example.net/", HASH_A)];
    expect(validResearch(value)?.openedSources).toHaveLength(3);
  });

  test("text that is not JSON is no research result", () => {
    expect(researchOf("Исследование не удалось")).toBeNull();
  });
});

describe("public addresses", () => {
  test.each([
    ["https://example.com/a?q=1#top", "https://example.com/a?q=1"],
    ["http://EXAMPLE.com./", "http://example.com./"],
    ["https://8.8.8.8/", "https://8.8.8.8/"],
    ["https://[2a00:1450::1]/", "https://[2a00:1450::1]/"],
    ["https://example.com/?monkey=1&keyboard=2", "https://example.com/?monkey=1&keyboard=2"],
  ])("%s is public", (address, normalised) => {
    expect(publicAddress(address)).toBe(normalised);
  });

  test.each([
    ["a loopback host in octal", "http://0177.0.0.1/"],
    ["a loopback host in hex", "http://0x7f.1/"],
    ["a loopback host as one number", "http://2130706433/"],
    ["a private network", "http://10.1.2.3/"],
    ["a shared address", "http://100.64.0.1/"],
    ["a link-local address", "http://169.254.169.254/latest"],
    ["a private network in hex octets", "http://0xc0.0xa8.0.1/"],
    ["a multicast address", "http://224.0.0.1/"],
    ["a documentation network", "http://203.0.113.5/"],
    ["localhost", "http://localhost/"],
    ["localhost with a trailing dot", "http://LOCALHOST./"],
    ["a name under .internal", "https://db.internal/"],
    ["a name under home.arpa", "https://nas.home.arpa/"],
    ["a host without a dot", "https://intranet/"],
    ["an IPv6 loopback", "http://[::1]/"],
    ["an IPv4-mapped IPv6 loopback", "http://[::ffff:127.0.0.1]/"],
    ["an IPv6 documentation prefix", "http://[2001:db8::1]/"],
    ["an IPv6 unique local address", "http://[fd00::1]/"],
    ["an IPv6 literal with a short first group", "http://[2:0:0:0:0:0:0:1]/"],
    ["a user and password", "https://user:pw@example.com/"],
    ["another scheme", "ftp://example.com/"],
    ["a control character", "https://example.com/\u0007"],
    ["an over-long address", `https://example.com/${"a".repeat(4_100)}`],
    ["an api key", "https://example.com/?api_key=1"],
    ["an escaped token key", "https://example.com/?%74oken=1"],
    ["a signature", "https://example.com/?X-Amz-Signature=1"],
    ["a bare key", "https://example.com/?KEY=1"],
    ["a bare sig", "https://example.com/?sig=1"],
    ["an apikey", "https://example.com/?apikey=1"],
  ])("%s is refused", (_name, address) => {
    expect(publicAddress(address)).toBeNull();
  });
});
