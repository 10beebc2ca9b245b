// Checks the user-journey walk runs on every view: controls in the app's own
// look, no sideways overflow of the message list, no fixed element over a
// message, and a screenshot per view and language; then the same view at a
// narrow, a middle and a wide window (nothing scrolls sideways, no control
// is clipped or has its label broken, the status bar keeps one row, the chat
// input keeps most of the panel's width), with a screenshot at each width.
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

/** Window widths every view is checked at (the sidebar keeps its 260 px). */
export const WIDTHS = [480, 800, 1600];

// Boxes that scroll sideways on purpose: code, tables, the featured strip,
// and the text inside form fields.
const SIDEWAYS_SCROLLERS = '.code-block pre, .code-block-body, .markdown-body table, .md-table-scroll, .skills-featured-strip, input, textarea, select';

/**
 * Layout faults of the view shown now: boxes that scroll sideways, visible
 * controls cut off by a box around them or by the window, control labels
 * broken over two lines, a status bar taller than one row, and a chat input
 * squeezed to less than `minInputShare` of the main panel's width.
 */
export function layoutFaults(page, minInputShare = 0.6) {
  return page.evaluate(
    (SIDEWAYS_SCROLLERS, minInputShare) => {
      const out = [];
      const root = document.querySelector('.main-panel') || document.body;
      const visible = (el) => {
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) return false;
        const st = getComputedStyle(el);
        return st.visibility !== 'hidden' && st.display !== 'none';
      };
      const name = (el) =>
        `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : ''}` +
        ` "${(el.textContent || el.getAttribute('placeholder') || '').trim().slice(0, 24)}"`;
      // The lines each short text inside `el` takes.
      const textLines = (el, maxChars) => {
        const found = [];
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          const text = n.textContent.trim();
          if (!text || text.length > maxChars) continue;
          const range = document.createRange();
          range.selectNodeContents(n);
          found.push({ text, lines: new Set([...range.getClientRects()].map((b) => Math.round(b.top))).size });
        }
        return found;
      };
      const doc = document.scrollingElement;
      if (doc.scrollWidth > doc.clientWidth + 1) out.push(`the page scrolls sideways by ${doc.scrollWidth - doc.clientWidth}px`);
      for (const el of root.querySelectorAll('*')) {
        if (el.matches(SIDEWAYS_SCROLLERS) || !visible(el)) continue;
        const ox = getComputedStyle(el).overflowX;
        if ((ox === 'auto' || ox === 'scroll') && el.scrollWidth > el.clientWidth + 1)
          out.push(`${name(el)} scrolls sideways by ${el.scrollWidth - el.clientWidth}px`);
      }
      const win = { left: 0, right: document.documentElement.clientWidth };
      for (const el of document.querySelectorAll('button, input, select, textarea, a')) {
        if (!visible(el) || el.closest(SIDEWAYS_SCROLLERS)) continue;
        const r = el.getBoundingClientRect();
        let clip = win;
        // Boxes around it clip it, up to the first fixed layer (a menu, a dialog).
        const fixed = (e) => getComputedStyle(e).position === 'fixed';
        for (let a = fixed(el) ? null : el.parentElement; a && a !== document.body; a = fixed(a) ? null : a.parentElement) {
          if (getComputedStyle(a).overflowX === 'visible') continue;
          const ar = a.getBoundingClientRect();
          clip = { left: Math.max(clip.left, ar.left), right: Math.min(clip.right, ar.right) };
        }
        if (r.left < clip.left - 1 || r.right > clip.right + 1) out.push(`${name(el)} is cut off sideways`);
        if (el.tagName === 'BUTTON' && el.scrollWidth > el.clientWidth + 1) out.push(`${name(el)} has its label cut off`);
        // Short labels stay whole; a sentence on a button may wrap.
        if (el.tagName === 'BUTTON' || el.tagName === 'A') {
          const broken = textLines(el, 16).find((t) => t.lines > 1);
          if (broken) out.push(`${name(el)} breaks its label "${broken.text}" over ${broken.lines} lines`);
        }
      }
      // Headings wrap between words, never inside a short one.
      for (const h of root.querySelectorAll('h1, h2, h3, .memory-title')) {
        if (!visible(h)) continue;
        for (const t of textLines(h, 30)) {
          if (t.lines > t.text.split(/\s+/).length) out.push(`${name(h)} breaks "${t.text}" inside a word`);
        }
      }
      const bar = document.querySelector('.status-bar');
      if (bar && visible(bar)) {
        const tops = new Set([...bar.querySelectorAll('.status-left > *, .status-error')].filter(visible).map((e) => Math.round(e.getBoundingClientRect().top / 4)));
        if (tops.size > 1 || bar.getBoundingClientRect().height > 40) out.push(`the status bar takes more than one row (${Math.round(bar.getBoundingClientRect().height)}px)`);
        // The connection state is always shown whole; the other parts give way.
        const state = bar.querySelector('.status-indicator');
        const next = bar.querySelector('.status-left')?.nextElementSibling ?? null;
        if (state && (state.getBoundingClientRect().right > (next ? next.getBoundingClientRect().left : bar.getBoundingClientRect().right) + 1 || state.scrollWidth > state.clientWidth + 1))
          out.push(`the status bar cuts off "${state.textContent}"`);
      }
      const input = document.querySelector('textarea.chat-input');
      const panel = document.querySelector('.main-panel');
      if (input && panel && visible(input)) {
        const share = input.getBoundingClientRect().width / panel.getBoundingClientRect().width;
        if (share < minInputShare) out.push(`the chat input has only ${Math.round(share * 100)}% of the panel's width`);
      }
      return out;
    },
    SIDEWAYS_SCROLLERS,
    minInputShare,
  );
}

/** Sets the page's width (the window's height) and waits for the layout. */
async function setWidth(page, width) {
  const cdp = await page.createCDPSession();
  try {
    if (width === null) await cdp.send('Emulation.clearDeviceMetricsOverride');
    else {
      const height = await page.evaluate(() => window.outerHeight || 800);
      await cdp.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
    }
  } finally {
    await cdp.detach().catch(() => {});
  }
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

/** Runs every check on the view shown now and saves its screenshot, at the window's size and at each of WIDTHS. */
export async function inspectView(page, lang, view, problems) {
  mkdirSync(shotDir(), { recursive: true });
  await page.screenshot({ path: join(shotDir(), `${lang}-${view}.png`) });
  for (const p of await defaultLookControls(page)) problems.push(`${lang}/${view}: default look: ${p}`);
  const overflow = await listOverflow(page);
  if (overflow > 0) problems.push(`${lang}/${view}: the message list overflows sideways by ${overflow}px`);
  for (const c of await coveredMessages(page)) problems.push(`${lang}/${view}: message covered: ${c}`);
  try {
    for (const width of WIDTHS) {
      await setWidth(page, width);
      await page.screenshot({ path: join(shotDir(), `${lang}-${view}-${width}.png`) });
      for (const p of await layoutFaults(page)) problems.push(`${lang}/${view}@${width}: ${p}`);
      for (const c of await coveredMessages(page)) problems.push(`${lang}/${view}@${width}: message covered: ${c}`);
    }
  } finally {
    await setWidth(page, null);
  }
}
