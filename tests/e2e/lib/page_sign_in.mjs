// The page of a launched app pointed at a fake service, and the sign-in
// through its form as PAGE_USER.
import assert from 'node:assert/strict';
import { PAGE_USER } from './page_service.mjs';

/** Points the page at the fake service and reloads it. */
export async function usePageWith(app, service) {
  const wsUrl = `${service.wsUrl}/ws`;
  const cfg = { VITE_SERVER_WS_URL: wsUrl, VITE_SERVER_HTTP_URL: service.httpUrl, VITE_DEFAULT_SERVER_URL: wsUrl };
  await app.page.evaluateOnNewDocument((c) => {
    window.__KESTRUM_CONFIG__ = c;
  }, cfg);
  await app.page.reload({ waitUntil: 'load' });
  await app.page.waitForFunction(() => document.documentElement.dataset.kestrumBridge === 'ready', { timeout: 30000 });
  await app.page.waitForSelector('.login-screen, .app', { timeout: 30000 });
}

/** Signs in with the phone 13812345678 and PAGE_USER's password; fails on a sign-in error. */
export async function signIn(page) {
  await page.waitForSelector('.login-screen');
  await page.type('input[name="phone"]', '13812345678');
  await page.type('input[type="password"]', PAGE_USER.password);
  await page.click('.login-action');
  await page.waitForSelector('.app, .login-error', { timeout: 20000 });
  const loginError = await page.evaluate(() => document.querySelector('.login-error')?.textContent ?? null);
  assert.equal(loginError, null, `sign-in failed: ${loginError}`);
}
