// Checks the user-journey walk runs on every view: controls in the app's own
// look, no sideways overflow of the message list, no fixed element over a
// message, and a screenshot per view and language.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir } from './app.mjs';

export const shotDir = () => join(buildDir(), 'test-results', 'journey');

/**
 * Visible controls that still wear the browser's own look: the grey
 * button face, outset/inset borders, or a font other than the page's
 * interface or code font.
 * Answers one line per offending control.
 */
export function defaultLookControls(page) {
  return page.evaluate(() => {
    const bodyFont = getComputedStyle(document.body).fontFamily;
    // Code editors may use the page's code font.
    const probe = document.body.appendChild(document.createElement('code'));
    const codeFont = getComputedStyle(probe).fontFamily;
    probe.remove();
    const out = [];
    const visible = (el) => {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) return false;
      const st = getComputedStyle(el);
      return st.visibility !== 'hidden' && st.display !== 'none' && Number(st.opacity) > 0;
    };
    const name = (el) =>
      `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : ''}` +
      ` "${(el.textContent || el.getAttribute('placeholder') || '').trim().slice(0, 30)}"`;
    for (const el of document.querySelectorAll('button, input, select, textarea')) {
      if (!visible(el)) continue;
      if (el.type === 'checkbox' || el.type === 'radio' || el.type === 'hidden' || el.type === 'file') continue;
      const st = getComputedStyle(el);
      const why = [];
      if (el.tagName === 'BUTTON' && st.backgroundColor === 'rgb(239, 239, 239)') why.push('grey button face');
      for (const side of ['Top', 'Right', 'Bottom', 'Left']) {
        const style = st[`border${side}Style`];
        if ((style === 'outset' || style === 'inset') && parseFloat(st[`border${side}Width`]) > 0) {
          why.push(`${style} border`);
          break;
        }
      }
      if (st.fontFamily !== bodyFont && st.fontFamily !== codeFont) why.push(`font ${st.fontFamily}`);
      if (why.length) out.push(`${name(el)}: ${why.join(', ')}`);
    }
    return out;
  });
}

/** Sideways overflow of the message list in pixels (0 when none or no list). */
export function listOverflow(page) {
  return page.evaluate(() => {
    const list = document.querySelector('.message-list');
    return list ? Math.max(0, list.scrollWidth - list.clientWidth) : 0;
  });
}

const OPENED_LAYERS = '.app-dialog-overlay, .changelog-overlay, .vault-overlay, .context-menu, .image-preview, .complaint-overlay';

/**
 * Messages partly hidden by an element outside them (a floating button, a
 * fixed or sticky layer): samples points along the top and the middle of
 * every message bubble inside the list's visible box.
 */
export function coveredMessages(page) {
  return page.evaluate((OPENED_LAYERS) => {
    const list = document.querySelector('.message-list');
    if (!list) return [];
    const box = list.getBoundingClientRect();
    const out = [];
    for (const content of list.querySelectorAll('.message-content')) {
      const r = content.getBoundingClientRect();
      const xs = [r.left + 6, (r.left + r.right) / 2, r.right - 6];
      const ys = [r.top + 6, (r.top + r.bottom) / 2];
      for (const x of xs) {
        for (const y of ys) {
          if (y < box.top + 1 || y > box.bottom - 1 || x < box.left + 1 || x > box.right - 1) continue;
          const hit = document.elementFromPoint(x, y);
          const row = content.closest('.message');
          // Menus and dialogs the user opened cover the chat on purpose.
          if (hit?.closest(OPENED_LAYERS)) continue;
          if (hit && row && !row.contains(hit)) {
            out.push(`${(content.textContent || '').slice(0, 30)} under ${hit.tagName.toLowerCase()}.${hit.className}`);
          }
        }
      }
    }
    return out;
  }, OPENED_LAYERS);
}

/** Runs every check on the view shown now and saves its screenshot. */
export async function inspectView(page, lang, view, problems) {
  mkdirSync(shotDir(), { recursive: true });
  await page.screenshot({ path: join(shotDir(), `${lang}-${view}.png`) });
  for (const p of await defaultLookControls(page)) problems.push(`${lang}/${view}: default look: ${p}`);
  const overflow = await listOverflow(page);
  if (overflow > 0) problems.push(`${lang}/${view}: the message list overflows sideways by ${overflow}px`);
  for (const c of await coveredMessages(page)) problems.push(`${lang}/${view}: message covered: ${c}`);
}
