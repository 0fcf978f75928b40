// The host's project tools as the tests play them, from disk: "Tool"
// project_list_files and project_search answer in the host's shape (an MCP
// text item holding the JSON value), "ProjectRead" as test/host.mjs does.
import fs from 'node:fs';
import path from 'node:path';
import { projectRead } from './host.mjs';

const textResult = (value) => ({ content: [{ type: 'text', text: JSON.stringify(value) }] });

function listing(root, relative) {
  const folder = path.join(root, relative ?? '');
  return fs.readdirSync(folder, { withFileTypes: true })
    .map((entry) => {
      const full = path.join(folder, entry.name);
      const dir = entry.isDirectory();
      return { dir, name: entry.name, path: path.relative(root, full), size: dir || entry.isSymbolicLink() ? null : fs.statSync(full).size };
    })
    .sort((a, b) => Number(b.dir) - Number(a.dir) || a.name.localeCompare(b.name));
}

function search(root, query, relative) {
  const matches = [];
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      if (!entry.isFile()) continue;
      fs.readFileSync(full, 'utf8').split('\n').forEach((line, index) => {
        if (line.toLowerCase().includes(query.toLowerCase())) matches.push({ line: index + 1, path: path.relative(root, full), text: line });
      });
    }
  };
  walk(path.join(root, relative ?? ''));
  return { limited: false, matches, query };
}

// Answers the read-only natives; anything else is unexpected.
export function diskTools(method, payload) {
  if (method === 'ProjectRead') return projectRead(method, payload);
  if (method !== 'Tool') return { error: 'unexpected_native' };
  try {
    if (payload.route.name === 'project_list_files') return textResult(listing(payload.root, payload.args.path));
    if (payload.route.name === 'project_search') return textResult(search(payload.root, payload.args.query, payload.args.path));
  } catch (error) {
    return { content: [{ type: 'text', text: `Ошибка: ${error.code}` }], isError: true };
  }
  return { error: 'native_tool_unavailable' };
}
