// @vitest-environment node
import { describe, expect, test } from "vitest";
import { committedPolicy, embeddable, framePolicy, frameHtml, frameScript } from "./presentation-frame";

describe("the presentation frame page", () => {
  test("app-config/csp.json allows exactly the frame's current script (run `vite build` to refresh it)", async () => {
    const script = await frameScript();
    expect(committedPolicy()).toBe(framePolicy(script));
  }, 180_000);

  test("the embedded script cannot close its element early", () => {
    const html = frameHtml(embeddable('var s = "</script><script>alert(1)</SCRIPT>";'));
    expect(html.match(/<\/script/gi)).toHaveLength(1);
  });

  test("the policy allows no connections, objects, frames, base URL or form targets", () => {
    const policy = framePolicy("x");
    for (const directive of ["default-src 'none'", "connect-src 'none'", "object-src 'none'", "base-uri 'none'", "form-action 'none'"]) {
      expect(policy).toContain(directive);
    }
    expect(policy).not.toMatch(/unsafe-eval|'self'|https?:/);
  });
});
