// Bundles the page into one script and one style sheet for the GResource.
import { build } from 'esbuild';

const outArg = process.argv.find((a) => a.startsWith('--outdir='));
const outdir = outArg ? outArg.slice('--outdir='.length) : 'dist';

await build({
  entryPoints: { app: 'src/main.tsx' },
  bundle: true,
  minify: true,
  sourcemap: false,
  format: 'iife',
  target: 'safari16',
  outdir,
  assetNames: 'fonts/[name]',
  loader: { '.woff2': 'file', '.woff': 'file' },
  logLevel: 'warning',
  legalComments: 'none',
});
