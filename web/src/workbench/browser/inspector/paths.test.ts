import { expect, test } from "vitest";
import { tidyPath } from "./paths";

const page = "http://localhost:5173/app/index.html";

test.each([
  ["webpack://my-app/./src/App.tsx", null, "src/App.tsx"],
  ["webpack:///./src/App.tsx?abc1", null, "src/App.tsx"],
  ["webpack-internal:///(app-pages-browser)/./src/Card.tsx", null, "src/Card.tsx"],
  ["webpack-internal:///./src/Card.tsx", null, "src/Card.tsx"],
  ["/@fs/home/dev/project/src/main.ts", null, "home/dev/project/src/main.ts"],
  ["http://localhost:5173/src/App.tsx?t=17000#frag", null, "src/App.tsx"],
  ["https://cdn.example.org/lib/x.js?v=2", null, "https://cdn.example.org/lib/x.js?v=2"],
  ["../src/Greeting.tsx", "http://localhost:5173/assets/maps/x.js.map", "assets/src/Greeting.tsx"],
  ["Greeting.tsx", "https://other.example/assets/x.js.map", "https://other.example/assets/Greeting.tsx"],
  ["src/App.tsx", null, "src/App.tsx"],
  ["./src/App.tsx#L3", null, "src/App.tsx"],
  ["http://[bad", null, "http://[bad"],
])("%s against %s → %s", (path, base, expected) => {
  expect(tidyPath(path, base, page)).toBe(expected);
});
