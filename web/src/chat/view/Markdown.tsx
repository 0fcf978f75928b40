// Model text as Markdown. The text is untrusted and the page holds the
// bridge, so nothing of it becomes markup: the token tree is drawn as React
// elements, raw HTML shows as text, and only web and mail links become
// links (they open outside the app). A streaming text is cut into blocks at
// blank lines so that only the growing last block is read again.
import { marked, type Token, type Tokens } from "marked";
import { memo, type MouseEvent, type ReactNode } from "react";
import { desktopBridge } from "../../frame/bridge/install";
import { decodeEntities } from "../../workbench/reader/pdf-out/blocks";

const SAFE_PROTOCOLS = new Set(["http:", "https:", "mailto:"]);

// The address a link may open, or null when it may not be a link at all.
export function safeHref(href: string | undefined | null): string | null {
  if (!href) return null;
  try {
    const url = new URL(href.trim());
    return SAFE_PROTOCOLS.has(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

// The writer escapes our own tag names in model text; inside code, where
// Markdown keeps entities as typed, they are shown as the model wrote them.
const ESCAPED_TAG = /&lt;(\/?(?:think|zendrik-exec|zendrik-progress|zendrik-usage|zendrik-plan|zendrik-reset))&gt;/g;
const codeText = (text: string) => text.replace(ESCAPED_TAG, "<$1>");

// Blocks of a Markdown text: cut at blank lines outside fenced code.
export function markdownBlocks(source: string): string[] {
  const blocks: string[] = [];
  let fence: string | null = null;
  let start = 0;
  let at = 0;
  while (at <= source.length) {
    const end = source.indexOf("\n", at);
    const lineEnd = end < 0 ? source.length : end;
    const line = source.slice(at, lineEnd);
    const marker = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (marker) {
      if (fence === null) fence = marker[1];
      else if (marker[1][0] === fence[0] && marker[1].length >= fence.length && line.trim() === marker[1]) fence = null;
    } else if (fence === null && line.trim() === "") {
      const block = source.slice(start, at);
      if (block.trim() !== "") blocks.push(block);
      start = lineEnd + 1;
    }
    if (end < 0) break;
    at = end + 1;
  }
  const rest = source.slice(start);
  if (rest.trim() !== "") blocks.push(rest);
  return blocks;
}

function openOutside(event: MouseEvent<HTMLAnchorElement>, href: string): void {
  // The page never navigates away from itself.
  event.preventDefault();
  void Promise.resolve(desktopBridge()?.openExternal(href)).catch(() => {});
}

function inline(tokens: Token[] | undefined): ReactNode[] {
  return (tokens ?? []).map((token, index) => inlineToken(token, index));
}

function inlineToken(token: Token, key: number): ReactNode {
  switch (token.type) {
    case "text":
    case "escape": {
      const t = token as Tokens.Text;
      return t.tokens && t.tokens.length > 0 ? <span key={key}>{inline(t.tokens)}</span> : decodeEntities(t.text);
    }
    case "strong":
      return <strong key={key}>{inline((token as Tokens.Strong).tokens)}</strong>;
    case "em":
      return <em key={key}>{inline((token as Tokens.Em).tokens)}</em>;
    case "del":
      return <del key={key}>{inline((token as Tokens.Del).tokens)}</del>;
    case "codespan":
      return <code key={key}>{codeText(decodeEntities((token as Tokens.Codespan).text))}</code>;
    case "br":
      return <br key={key} />;
    case "checkbox":
      return checkbox(token as Tokens.Checkbox, key);
    case "link": {
      const t = token as Tokens.Link;
      const href = safeHref(t.href);
      if (href === null) return <span key={key}>{inline(t.tokens)}</span>;
      return (
        <a key={key} href={href} title={t.title ?? undefined} rel="noopener noreferrer" onClick={(event) => openOutside(event, href)}>
          {inline(t.tokens)}
        </a>
      );
    }
    case "image": {
      // Pictures from model text are not fetched: the page shows the
      // description, as a link when the address is a web one.
      const t = token as Tokens.Image;
      const href = safeHref(t.href);
      const label = `[${t.text || "изображение"}]`;
      return href === null ? (
        <span key={key}>{label}</span>
      ) : (
        <a key={key} href={href} rel="noopener noreferrer" onClick={(event) => openOutside(event, href)}>
          {label}
        </a>
      );
    }
    default:
      // Raw HTML and anything unknown is shown as the text it is.
      return "raw" in token ? String(token.raw) : null;
  }
}

// A task list item's box: the lexer puts it first in the item (or in its
// first paragraph when the list is loose).
function checkbox(token: Tokens.Checkbox, key: number): ReactNode {
  return <input key={key} type="checkbox" checked={token.checked} disabled readOnly />;
}

function block(token: Token, key: number): ReactNode {
  switch (token.type) {
    case "space":
      return null;
    case "checkbox":
      return checkbox(token as Tokens.Checkbox, key);
    case "paragraph":
      return <p key={key}>{inline((token as Tokens.Paragraph).tokens)}</p>;
    case "text": {
      const t = token as Tokens.Text;
      return <span key={key}>{t.tokens ? inline(t.tokens) : decodeEntities(t.text)}</span>;
    }
    case "heading": {
      const t = token as Tokens.Heading;
      const Tag = `h${Math.min(6, Math.max(1, t.depth))}` as "h1";
      return <Tag key={key}>{inline(t.tokens)}</Tag>;
    }
    case "code": {
      const t = token as Tokens.Code;
      const lang = (t.lang ?? "").split(/\s/)[0];
      return (
        <pre key={key} className="markdown__code">
          <code data-lang={lang || undefined}>{codeText(t.text)}</code>
        </pre>
      );
    }
    case "blockquote":
      return <blockquote key={key}>{blocks((token as Tokens.Blockquote).tokens)}</blockquote>;
    case "hr":
      return <hr key={key} />;
    case "list": {
      const t = token as Tokens.List;
      const items = t.items.map((item, index) => (
        <li key={index} className={item.task ? "markdown__task" : undefined}>
          {blocks(item.tokens)}
        </li>
      ));
      return t.ordered ? (
        <ol key={key} start={typeof t.start === "number" && t.start !== 1 ? t.start : undefined}>
          {items}
        </ol>
      ) : (
        <ul key={key}>{items}</ul>
      );
    }
    case "table": {
      const t = token as Tokens.Table;
      const align = (index: number) => t.align[index] ?? undefined;
      return (
        <table key={key}>
          <thead>
            <tr>
              {t.header.map((cell, index) => (
                <th key={index} style={align(index) ? { textAlign: align(index)! } : undefined}>
                  {inline(cell.tokens)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {t.rows.map((row, r) => (
              <tr key={r}>
                {row.map((cell, index) => (
                  <td key={index} style={align(index) ? { textAlign: align(index)! } : undefined}>
                    {inline(cell.tokens)}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      );
    }
    case "html":
      return <p key={key}>{(token as Tokens.HTML).raw}</p>;
    default:
      return "raw" in token ? <p key={key}>{String(token.raw)}</p> : null;
  }
}

function blocks(tokens: Token[]): ReactNode[] {
  return tokens.map((token, index) => block(token, index));
}

const MarkdownBlock = memo(function MarkdownBlock({ source }: { source: string }) {
  return <>{blocks(marked.lexer(source, { gfm: true }))}</>;
});

export const Markdown = memo(function Markdown({ source }: { source: string }) {
  return (
    <div className="markdown" data-markdown="">
      {markdownBlocks(source).map((part, index) => (
        <MarkdownBlock key={index} source={part} />
      ))}
    </div>
  );
});
