// Writes the package's copyright file (the machine-readable Debian format): this program,
// the vendored sources under third_party/, and every npm package compiled into the
// executable (the page's libraries and the bundled fonts), each with its own licence text,
// read from the installed packages so that a new dependency is covered by itself.
// Usage: node scripts/deb-copyright.mjs OUT MAINTAINER HOMEPAGE
import fs from 'node:fs';
import path from 'node:path';

const [out, maintainer, homepage] = process.argv.slice(2);
const root = path.resolve(import.meta.dirname, '..');
const ui = path.join(root, 'ui');

/** A text as the body of a field: each line indented, blank lines as " .". */
const body = (text) =>
  text
    .replace(/\r\n?/g, '\n')
    .replace(/\t/g, '    ')
    .trim()
    .split('\n')
    .map((l) => (l.trim() === '' ? ' .' : ` ${l.trimEnd()}`))
    .join('\n');

/** The copyright lines of a licence text, or a fallback naming the authors. */
function holders(text, fallback) {
  const lines = text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => /^copyright\b/i.test(l) && !/^copyright (holder|notice|owner)/i.test(l))
    .map((l) => l.replace(/^copyright\s*(\(c\)|©)?\s*/i, '').trim());
  return [...new Set(lines)].filter(Boolean).join('\n ') || fallback;
}

/** SPDX expression as the copyright format writes it: "A OR B" becomes "A or B". */
const licenseName = (spdx) => spdx.replace(/[()]/g, '').replace(/\s+OR\s+/g, ' or ').replace(/\s+AND\s+/g, ' and ');

const paragraphs = [
  [
    'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/',
    'Upstream-Name: tovrin-quobe',
    `Upstream-Contact: ${maintainer}`,
    `Source: ${homepage}`,
  ].join('\n'),
  ['Files: *', 'Copyright: Tovrin Studio', 'License: proprietary', body('All rights reserved.')].join('\n'),
];

// Vendored C sources: the licence file's own header, then the licences named by reference.
const argon2 = fs.readFileSync(path.join(root, 'third_party/argon2/LICENSE'), 'utf8');
const argon2Header = argon2.split(/^-{20,}$/m)[0];
paragraphs.push(
  [
    'Files: third_party/argon2/*',
    `Copyright: ${holders(argon2Header.replace(/^Copyright (\d+)\s*\n/m, 'Copyright $1 '), 'the Argon2 authors')}`,
    'License: CC0-1.0 or Apache-2.0',
    body(
      `${argon2Header}\nOn Debian systems the full texts are in /usr/share/common-licenses/CC0-1.0 and /usr/share/common-licenses/Apache-2.0.`,
    ),
  ].join('\n'),
);

// Code from the build system's own packages compiled into the executable: the header-only
// xxHash and the Wayland data-control protocol's generated code. Their notices are taken
// from the very files the build used.
const xxhashNotice = fs
  .readFileSync('/usr/include/xxhash.h', 'utf8')
  .split('*/')[0]
  .split('\n')
  .map((l) => l.replace(/^\/?\s?\*\s?/, ''))
  .join('\n')
  .trim();
paragraphs.push(
  [
    'Files: xxhash.h',
    `Copyright: ${holders(xxhashNotice, 'Yann Collet')}`,
    'License: BSD-2-Clause',
    body(xxhashNotice),
    'Comment: the xxHash header (Debian package libxxhash-dev), compiled into the executable.',
  ].join('\n'),
);
const cargo = '/usr/share/cargo/registry';
const protocols = fs.existsSync(cargo) ? fs.readdirSync(cargo).filter((d) => d.startsWith('wayland-protocols-')) : [];
const dataControl = protocols
  .map((d) => path.join(cargo, d, 'wlr-protocols/unstable/wlr-data-control-unstable-v1.xml'))
  .find((f) => fs.existsSync(f));
if (!dataControl) throw new Error('wlr-data-control-unstable-v1.xml not found (librust-wayland-protocols-dev)');
const dataControlNotice = /<copyright>([\s\S]*?)<\/copyright>/
  .exec(fs.readFileSync(dataControl, 'utf8'))[1]
  .split('\n')
  .map((l) => l.trim())
  .join('\n')
  .trim();
paragraphs.push(
  [
    'Files: wlr-data-control-unstable-v1.xml',
    `Copyright: ${holders(dataControlNotice, 'the authors of the wlr data-control protocol')}`,
    'License: HPND-sell-variant',
    body(dataControlNotice),
    'Comment: the wlr data-control Wayland protocol, whose generated code is compiled into the executable.',
  ].join('\n'),
);

// Licences Debian ships in full are named by reference, as its policy asks, not copied.
const COMMON_LICENSES = [
  [/Apache License\s+Version 2\.0, January 2004/, 'Apache-2.0'],
  [/Mozilla Public License,? Version 2\.0/i, 'MPL-2.0'],
];
function licenseText(pkg, text) {
  if (!COMMON_LICENSES.some(([re]) => re.test(text))) return text;
  const shipped = COMMON_LICENSES.map(([, name]) => name).filter((name) => pkg.license.includes(name));
  const files = shipped.map((name) => `/usr/share/common-licenses/${name}`).join(' and ');
  return `${pkg.name} is distributed under ${licenseName(pkg.license)}.\nOn Debian systems the full texts are in ${files}.`;
}

// npm packages compiled into the executable: everything the lock file does not mark as
// a development dependency.
const lock = JSON.parse(fs.readFileSync(path.join(ui, 'package-lock.json'), 'utf8'));
const runtime = Object.entries(lock.packages)
  .filter(([key, meta]) => key.startsWith('node_modules/') && !meta.dev)
  .map(([key]) => key)
  .sort();
for (const key of runtime) {
  const dir = path.join(ui, key);
  const pkg = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
  const file = fs.readdirSync(dir).find((f) => /^(licen[cs]e|copying|ofl)(\.(md|txt))?$/i.test(f));
  if (!pkg.license) throw new Error(`${pkg.name} names no licence`);
  if (!file) throw new Error(`${pkg.name} has no licence file`);
  const text = licenseText(pkg, fs.readFileSync(path.join(dir, file), 'utf8'));
  const what = pkg.name.startsWith('@fontsource/') ? 'font files' : 'library';
  paragraphs.push(
    [
      `Files: ui/${key}/*`,
      `Copyright: ${holders(text, `the authors of ${pkg.name}`)}`,
      `License: ${licenseName(pkg.license)}`,
      body(text),
      `Comment: ${pkg.name} ${pkg.version}, ${what} compiled into the executable.`,
    ].join('\n'),
  );
}

fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, `${paragraphs.join('\n\n')}\n`);
