// Finding the page's own code in a component's creation stack. The stack
// starts inside the framework (React's element factory, the JSX runtime,
// bundled dependency chunks); the first frame outside those is where the
// developer wrote the element.

export interface Frame {
  url: string;
  line: number;
  column: number;
}

// An http(s) or webpack-internal address, optionally with a parenthesised
// layer segment, up to ":line:column".
const FRAME_ADDRESS = /((?:https?:\/\/|webpack-internal:\/\/\/)(?:\([^\s()]*\)\/)?[^\s()]+?):(\d+):(\d+)/;

const FRAMEWORK_PARTS =
  /node_modules|\.vite\/deps|react-dom|react\.development|jsx-dev-runtime|jsx-runtime|react-stack-top-frame/i;
const BUNDLER_CHUNK = /(?:^|\/)chunk-[A-Z0-9]{6,}\.js/;

export function isFrameworkFile(address: string): boolean {
  return FRAMEWORK_PARTS.test(address) || BUNDLER_CHUNK.test(address);
}

/** The first frame whose address is not a framework or bundler file, or
 *  null; a line is judged by its first address only. */
export function ownFrame(stack: unknown): Frame | null {
  if (typeof stack !== "string") return null;
  for (const line of stack.split("\n")) {
    const match = FRAME_ADDRESS.exec(line);
    if (match === null || isFrameworkFile(match[1])) continue;
    return { url: match[1], line: Number(match[2]), column: Number(match[3]) };
  }
  return null;
}
