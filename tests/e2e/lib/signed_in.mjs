// Opens the real app signed in against a fake service: the page's server
// settings point at the service, the Today screen is already dismissed for
// the day, stored chat messages can be given, and the page's alert and
// confirmation dialogs are recorded (confirmations answered as told).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp } from './app.mjs';

export const TOKEN = 'tok-e2e';
export const USER_ID = 'u-e2e';
export const CONVERSATION_ID = 'conv-e2e';

/** Answers every link connect with a session (a later onMessage replaces it). */
export function answerConnects(service) {
  service.onMessage('connect', (frame, session) => session.send('connected', { sessionId: 'sess-e2e-0001', skills: [] }));
}

/**
 * Options: locale ("en"), messages (stored chat messages of the conversation), env (extra variables),
 * home (a HOME folder to start in and keep, as launchApp's).
 */
export async function openSignedIn(service, { locale = 'en', messages = [], env, home } = {}) {
  const app = await launchApp({ ...(env ? { env } : {}), ...(home ? { home } : {}) });
  mkdirSync(join(app.home, 'Downloads'), { recursive: true });
  const wsUrl = `${service.wsUrl}/ws`;
  await app.page.evaluateOnNewDocument(
    (cfg) => {
      window.__KESTRUM_CONFIG__ = cfg;
      // record dialogs instead of opening them
      window.__dialogs = [];
      window.__confirmAnswers = [];
      window.alert = (m) => void window.__dialogs.push({ type: 'alert', message: String(m) });
      window.confirm = (m) => {
        window.__dialogs.push({ type: 'confirm', message: String(m) });
        return window.__confirmAnswers.length ? window.__confirmAnswers.shift() : true;
      };
    },
    { VITE_SERVER_WS_URL: wsUrl, VITE_SERVER_HTTP_URL: service.httpUrl, VITE_DEFAULT_SERVER_URL: wsUrl },
  );
  await app.page.evaluate(
    (wsUrl, locale, token, userId, convId, messages) => {
      localStorage.clear();
      const now = Date.now();
      localStorage.setItem(
        'kestrum-auth',
        JSON.stringify({
          state: { userId, phone: '13800001111', authToken: token, isLoggedIn: true, createdAt: now - 3 * 86_400_000 },
          version: 0,
        }),
      );
      localStorage.setItem('kestrum-settings', JSON.stringify({ state: { serverUrl: wsUrl, locale, mode: 'builtin' }, version: 11 }));
      localStorage.setItem('kestrum-lastGreetingDate', new Date().toISOString().slice(0, 10));
      localStorage.setItem('kestrum-single-conv-migrated', '1');
      localStorage.setItem(
        'kestrum-conversations',
        JSON.stringify([{ id: convId, title: 'e2e', mode: 'builtin', userId, createdAt: now, updatedAt: now }]),
      );
      localStorage.setItem(
        `kestrum-messages-${convId}`,
        JSON.stringify(messages.map((m, i) => ({ conversationId: convId, timestamp: now - (messages.length - i) * 1000, ...m }))),
      );
    },
    wsUrl,
    locale,
    TOKEN,
    USER_ID,
    CONVERSATION_ID,
    messages,
  );
  await app.page.reload();
  await app.page.waitForFunction(() => document.documentElement.dataset.kestrumBridge === 'ready', { timeout: 30000 });
  await app.page.waitForSelector('.app', { timeout: 30000 });
  return app;
}

/** The dialogs the page raised so far. */
export const dialogs = (page) => page.evaluate(() => window.__dialogs.slice());

/** Answers the next confirmation dialogs with these values. */
export const answerConfirms = (page, ...answers) => page.evaluate((a) => window.__confirmAnswers.push(...a), answers);

/** Waits for the page's own dialog and answers its kind ("confirm" or "notice") and text. */
export async function appDialog(page, timeout = 10000) {
  await page.waitForSelector('.app-dialog', { timeout });
  return page.$eval('.app-dialog', (d) => ({ kind: d.dataset.kind, text: d.querySelector('.app-dialog-text').textContent }));
}

/** Answers the page's own dialog: its primary button (true) or its cancel button (false). */
export async function answerAppDialog(page, yes) {
  await page.click(yes ? '.app-dialog-primary' : '.app-dialog-secondary');
  await page.waitForSelector('.app-dialog', { hidden: true, timeout: 5000 });
}

export async function waitConnected(page, timeout = 15000) {
  await page.waitForSelector('.status-indicator.connected', { timeout });
}

/** Types into the chat box and presses Enter. */
export async function sendChat(page, text) {
  await page.waitForSelector('textarea.chat-input');
  await page.focus('textarea.chat-input');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

/** Clicks the first element matching `selector` whose text contains `text`. */
export async function clickText(page, selector, text) {
  await page.waitForFunction(
    (sel, t) => [...document.querySelectorAll(sel)].some((e) => e.textContent.includes(t)),
    { timeout: 10000 },
    selector,
    text,
  );
  await page.evaluate((sel, t) => [...document.querySelectorAll(sel)].find((e) => e.textContent.includes(t)).click(), selector, text);
}

/** Polls fn until it returns a truthy value. */
export async function until(fn, { timeoutMs = 10000, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
