// A display of its own for one test (Xvfb at a chosen screen size), and what
// the X server says about the app's windows (xwininfo).
import { spawn, execFileSync } from 'node:child_process';

/** Starts Xvfb with one screen of `size` ("1024x600"); resolves to { display, close() }. */
export function startDisplay(size) {
  return new Promise((resolve, reject) => {
    // -displayfd: the server picks a free display number and writes it to fd 3.
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let number = '';
    let err = '';
    xvfb.stderr.on('data', (d) => (err += d));
    xvfb.once('error', reject);
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended (${code}) before it was ready: ${err}`)));
    xvfb.stdio[3].on('data', (d) => {
      number += d.toString();
      if (!number.includes('\n')) return;
      const display = `:${number.trim()}`;
      resolve({
        display,
        close: () =>
          new Promise((done) => {
            if (xvfb.exitCode !== null || xvfb.signalCode !== null) return done();
            xvfb.removeAllListeners('exit');
            xvfb.once('exit', () => done());
            xvfb.kill('SIGTERM');
          }),
      });
    });
  });
}

/** The X window ids named `title`, top-most last (the server's stacking order). */
export function windowsNamed(display, title) {
  const tree = execFileSync('xwininfo', ['-display', display, '-root', '-children'], { encoding: 'utf8' });
  // xwininfo lists the root's children top-most first.
  const ids = [];
  for (const line of tree.split('\n')) {
    const m = line.match(/^\s+(0x[0-9a-f]+) "(.*)":/);
    if (m && m[2] === title) ids.push(m[1]);
  }
  return ids.reverse();
}

/** The ids of every mapped top-level window, top-most last. */
export function stackingOrder(display) {
  const tree = execFileSync('xwininfo', ['-display', display, '-root', '-children'], { encoding: 'utf8' });
  const ids = [];
  for (const line of tree.split('\n')) {
    const m = line.match(/^\s+(0x[0-9a-f]+) /);
    if (m && windowInfo(display, m[1]).mapped) ids.push(m[1]);
  }
  return ids.reverse();
}

/** Geometry (absolute, device pixels) and map state of one window. */
export function windowInfo(display, id) {
  const text = execFileSync('xwininfo', ['-display', display, '-id', id], { encoding: 'utf8' });
  const num = (key) => Number(text.match(new RegExp(`${key}:\\s+(-?\\d+)`))[1]);
  return {
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    mapped: /Map State: IsViewable/.test(text),
  };
}
