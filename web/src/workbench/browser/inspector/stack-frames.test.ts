import { describe, expect, test } from "vitest";
import { isFrameworkFile, ownFrame } from "./stack-frames";

// A React 19 development creation stack as Chromium prints it: the
// framework's frames first, then the component that made the element.
const reactStack = [
  "Error: react-stack-top-frame",
  "    at exports.jsxDEV (http://localhost:5173/node_modules/.vite/deps/react_jsx-dev-runtime.js?v=1a2b3c4d:250:33)",
  "    at http://localhost:5173/node_modules/.vite/deps/chunk-ABC123DE.js?v=1a2b3c4d:10:5",
  "    at renderWithHooks (http://localhost:5173/assets/chunk-QWERTY12.js:1:2)",
  "    at Greeting (http://localhost:5173/src/Greeting.tsx?t=1700000000000:12:7)",
  "    at App (http://localhost:5173/src/App.tsx:30:3)",
].join("\n");

describe("own frame of a creation stack", () => {
  test.each([
    ["a React development stack", reactStack, { url: "http://localhost:5173/src/Greeting.tsx?t=1700000000000", line: 12, column: 7 }],
    [
      "a webpack-internal address with a layer",
      "at Card (webpack-internal:///(app-pages-browser)/./src/Card.tsx:4:9)",
      { url: "webpack-internal:///(app-pages-browser)/./src/Card.tsx", line: 4, column: 9 },
    ],
    [
      "a Firefox-style frame",
      "Card@https://example.test/static/card.js:8:15",
      { url: "https://example.test/static/card.js", line: 8, column: 15 },
    ],
    [
      "a line is judged by its first address only",
      "at f (http://h/node_modules/x.js:1:1) via http://h/src/own.js:2:2\nat g (http://h/src/next.js:3:3)",
      { url: "http://h/src/next.js", line: 3, column: 3 },
    ],
    ["only framework frames", "at a (http://h/node_modules/react-dom/index.js:1:1)\nat b (http://h/react.development.js:2:2)", null],
    ["addresses without a column", "at a (http://h/src/a.js:1)", null],
    ["file addresses are not the page's code", "at a (file:///home/u/a.js:1:1)", null],
    ["an empty stack", "", null],
    ["not text", { stack: "at a (http://h/a.js:1:1)" }, null],
  ])("%s", (_, stack, expected) => {
    expect(ownFrame(stack)).toEqual(expected);
  });

  test.each([
    ["http://h/NODE_MODULES/x.js", true],
    ["http://h/.vite/deps/react.js", true],
    ["http://h/assets/React-DOM.js", true],
    ["http://h/jsx-runtime.js", true],
    ["http://h/react-stack-top-frame", true],
    ["http://h/assets/chunk-ABCDEF.js", true],
    ["http://h/assets/chunk-ABCDE.js", false], // five characters: a file of the page's own
    ["http://h/assets/chunk-abcdef.js", false],
    ["http://h/src/components/Chunky.tsx", false],
  ])("%s is a framework or bundler file: %s", (address, expected) => {
    expect(isFrameworkFile(address)).toBe(expected);
  });
});
