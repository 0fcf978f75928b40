// The browsers this machine offers, found on PATH. Only Chromium-family
// browsers can be driven over the DevTools protocol; Firefox and Safari are
// listed as unavailable.
import fs from 'node:fs';
import path from 'node:path';

const CANDIDATES = [
  ['chromium', ['chromium', 'chromium-browser']],
  ['chrome', ['google-chrome', 'google-chrome-stable', 'chrome']],
  ['edge', ['microsoft-edge', 'microsoft-edge-stable']],
  ['brave', ['brave-browser', 'brave']],
];
const UNDRIVABLE = [
  ['firefox', ['firefox', 'firefox-esr']],
  ['safari', []],
];

function onPath(names, env) {
  for (const folder of (env.PATH ?? '').split(':').filter(Boolean)) {
    for (const name of names) {
      const file = path.join(folder, name);
      try {
        fs.accessSync(file, fs.constants.X_OK);
        if (fs.statSync(file).isFile()) return file;
      } catch {}
    }
  }
  return null;
}

// [{name, path, available}] in a fixed order.
export function listBrowsers(env = process.env) {
  return [
    ...CANDIDATES.map(([name, names]) => {
      const found = onPath(names, env);
      return { available: found !== null, name, path: found };
    }),
    ...UNDRIVABLE.map(([name, names]) => ({ available: false, name, path: onPath(names, env) })),
  ];
}

// The program a read with `browser` runs: Debian's chromium for "auto" and
// "chromium"; { error } for a browser it cannot drive or cannot find.
export function browserForRead(browser, env = process.env) {
  if (browser !== 'auto' && browser !== 'chromium') {
    return { error: `Браузер «${browser}» не поддерживается для чтения страниц; доступен только chromium.` };
  }
  const found = onPath(['chromium'], env) ?? (fs.existsSync('/usr/bin/chromium') ? '/usr/bin/chromium' : null);
  return found ? { name: 'chromium', path: found } : { error: 'Chromium не найден на этом компьютере.' };
}
