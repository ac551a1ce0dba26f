// A headless Wayland session for the tests: sway with the headless backend and XWayland.
// sway refuses to run as root, so under root it runs as the unprivileged user `nobody`;
// the test's own processes reach its sockets as root all the same.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from './harness.mjs';

const NOBODY = 65534;

export async function startSway() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quobe-sway-'));
  fs.chmodSync(dir, 0o755);
  const runtime = path.join(dir, 'runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const asRoot = process.getuid() === 0;
  if (asRoot) fs.chownSync(runtime, NOBODY, NOBODY);
  // Test tools connect to XWayland from outside the compositor's user: no access control.
  const xwayland = path.join(dir, 'xwayland.sh');
  fs.writeFileSync(xwayland, '#!/bin/sh\nexec Xwayland "$@" -ac\n', { mode: 0o755 });
  const config = path.join(dir, 'config');
  fs.writeFileSync(
    config,
    [
      'xwayland force',
      // A window asking to be activated (with a user's time stamp) gets the focus.
      'focus_on_window_activation focus',
      `exec sh -c 'echo "$DISPLAY" > "$XDG_RUNTIME_DIR/xdisplay.tmp" && mv "$XDG_RUNTIME_DIR/xdisplay.tmp" "$XDG_RUNTIME_DIR/xdisplay"'`,
      '',
    ].join('\n'),
    { mode: 0o644 },
  );
  const env = {
    PATH: process.env.PATH,
    HOME: dir,
    XDG_RUNTIME_DIR: runtime,
    WLR_BACKENDS: 'headless',
    WLR_LIBINPUT_NO_DEVICES: '1',
    WLR_RENDERER: 'pixman',
    WLR_XWAYLAND: xwayland,
  };
  const [cmd, args] = asRoot
    ? ['setpriv', [`--reuid=${NOBODY}`, `--regid=${NOBODY}`, '--clear-groups', 'sway', '-c', config]]
    : ['sway', ['-c', config]];
  const child = spawn(cmd, args, { env, detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => (log += d));
  const stop = () => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      /* gone */
    }
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    const display = await waitFor(
      () => {
        if (child.exitCode !== null) throw new Error(`sway exited: ${log.slice(-2000)}`);
        const file = path.join(runtime, 'xdisplay');
        return fs.existsSync(file) && fs.existsSync(path.join(runtime, 'wayland-1')) && fs.readFileSync(file, 'utf8').trim();
      },
      { timeout: 20000, what: 'sway and XWayland' },
    );
    return {
      display,
      /** What a client of this session needs in its environment. */
      env: { WAYLAND_DISPLAY: path.join(runtime, 'wayland-1'), XDG_RUNTIME_DIR: runtime, DISPLAY: display },
      log: () => log,
      stop,
    };
  } catch (e) {
    stop();
    throw e;
  }
}
