// Stands in for the desktop's default handlers of outside links: a .desktop entry in the
// launch's own data home, chosen in its own mimeapps.list, that appends each URI to a file.
import fs from 'node:fs';
import path from 'node:path';

/** Call before launchApp with the same home (makeTempHome). read() lists the URIs opened. */
export function recordOutsideLinks(home, schemes = ['http', 'https', 'mailto']) {
  const log = path.join(home.dir, 'opened-links.log');
  const script = path.join(home.dir, 'record-link.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const apps = path.join(home.dataHome, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const types = schemes.map((s) => `x-scheme-handler/${s}`);
  fs.writeFileSync(path.join(apps, 'quobe-link-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Link recorder\nExec=${script} %u\nMimeType=${types.join(';')};\nNoDisplay=true\n`);
  fs.writeFileSync(path.join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    `[Default Applications]\n${types.map((t) => `${t}=quobe-link-recorder.desktop`).join('\n')}\n`);
  return { read: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []) };
}

/** A build setting as CMake cached it for this build tree. */
export function buildSetting(buildDir, name) {
  const cache = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  const m = cache.match(new RegExp(`^${name}:[A-Z]+=(.*)$`, 'm'));
  if (!m) throw new Error(`${name} is not in the CMake cache`);
  return m[1];
}
