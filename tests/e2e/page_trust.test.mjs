// What is only shown cannot act: the page's Content-Security-Policy keeps
// injected scripts from running, an image from anywhere but the service makes
// no request (neither the web view's nor a native one) until it is clicked,
// nor does a service image's redirect to another origin,
// a link shows the address it opens, and a remote page in a frame cannot
// navigate the app's page. The real app against the fake service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { invokeInPage, projectVersion } from './lib/app.mjs';
import { closeAll } from './lib/rig.mjs';
import { answerConnects, openSignedIn, until, waitConnected } from './lib/signed_in.mjs';
import { startFakeService } from '../fake-service/service.mjs';

let service;
let app;
let port;

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

function prepare(svc) {
  for (const path of ['/img/own.png', '/img/leak.png']) {
    svc.route('GET', path, (req, res) => {
      res.writeHead(200, { 'content-type': 'image/png' });
      res.end(PNG);
    });
  }
  // A service image that redirects to another origin (the same server
  // under another name).
  svc.route('GET', '/img/moved.png', (req, res) => {
    res.writeHead(302, { location: `http://localhost:${port}/img/moved-target.png` });
    res.end();
  });
  svc.route('GET', '/img/moved-target.png', (req, res) => {
    res.writeHead(200, { 'content-type': 'image/png' });
    res.end(PNG);
  });
  svc.route('GET', '/evil.js', (req, res) => {
    res.writeHead(200, { 'content-type': 'text/javascript' });
    res.end('window.__remoteRan = true;');
  });
  svc.route('GET', '/cs', (req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<!doctype html><p>support</p><script>
      let tried = 'navigated';
      try { top.location = 'kestrum://app/index.html?from-iframe'; } catch (e) { tried = 'threw'; }
      fetch('/frame-report?tried=' + tried);
    </script>`);
  });
  svc.route('GET', '/frame-report', (req, res) => res.end('ok'));
}

before(async () => {
  service = await startFakeService();
  answerConnects(service);
  prepare(service);
  port = new URL(service.httpUrl).port;
  // A stored reply with an image of the service (127.0.0.1:port), one from
  // another origin that reaches the same server (localhost:port), and a link
  // whose title claims another address.
  const content = [
    `![own](${service.httpUrl}/img/own.png)`,
    `![chart](http://localhost:${port}/img/leak.png?text=secret)`,
    '[your bank](http://evil.example/ "https://bank.example/login")',
  ].join(' ');
  const moved = `![moved](${service.httpUrl}/img/moved.png)`;
  app = await openSignedIn(service, {
    messages: [
      { id: 'r1', role: 'assistant', content },
      { id: 'r2', role: 'assistant', content: moved },
    ],
  });
});

after(() => closeAll(app, service));

const requested = (path) => service.requests.filter((r) => r.url.startsWith(path));

test('the page carries its Content-Security-Policy and an injected script does not run', async () => {
  const { page } = app;
  const policy = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (m) => m.content);
  assert.match(policy, /script-src 'self'(;|$)/);
  const outcome = await page.evaluate(async (src) => {
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(inline);
    const remote = document.createElement('script');
    remote.src = src;
    const loaded = new Promise((r) => {
      remote.onload = () => r('loaded');
      remote.onerror = () => r('refused');
    });
    document.head.appendChild(remote);
    const handler = document.createElement('div');
    handler.innerHTML = '<img src="data:," onerror="window.__handlerRan = true">';
    document.body.appendChild(handler);
    const remoteOutcome = await loaded;
    await new Promise((r) => setTimeout(r, 200));
    handler.remove();
    return {
      inline: window.__inlineRan === true,
      handler: window.__handlerRan === true,
      remote: remoteOutcome,
      remoteRan: window.__remoteRan === true,
      violations: [...new Set(violations)].sort(),
    };
  }, `${service.httpUrl}/evil.js`);
  assert.deepEqual(outcome, {
    inline: false,
    handler: false,
    remote: 'refused',
    remoteRan: false,
    violations: ['script-src-attr', 'script-src-elem'],
  });
  assert.equal(requested('/evil.js').length, 0);
  // The page itself still works: its bridge answers.
  assert.equal((await invokeInPage(page, 'plugin:app|version', {})).value, projectVersion());
});

test('an image from another address waits for a click; the service image shows at once', async () => {
  const { page } = app;
  await waitConnected(page);
  const foreign = `http://localhost:${port}/img/leak.png?text=secret`;
  await page.waitForSelector('.remote-image', { timeout: 10000 });
  await until(() => requested('/img/own.png').length > 0, { what: 'the service image' });
  assert.equal(await page.$eval('.remote-image', (b) => b.textContent), `Image from localhost:${port}. Click to load it`);
  // Nothing asks for the other image, and the native fallback refuses it.
  const refused = await invokeInPage(page, 'fetch_image_bytes', { url: foreign });
  assert.equal(refused.error, "Fetch refused: images are fetched only from the service's own address");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(requested('/img/leak.png').length, 0);

  // The link shows the address it opens, not the author's title.
  const anchor = await page.$eval('.markdown-body a', (a) => ({ href: a.getAttribute('href'), title: a.title }));
  assert.deepEqual(anchor, { href: 'http://evil.example/', title: 'http://evil.example/' });

  await page.click('.remote-image');
  await until(() => requested('/img/leak.png').length > 0, { what: 'the clicked image' });
  await page.waitForFunction(
    (src) => [...document.querySelectorAll('.markdown-body img')].some((i) => i.src === src && i.complete && i.naturalWidth === 1),
    { timeout: 10000 },
    foreign,
  );
});

// Every hop of a service image is looked at: a redirect that leaves the
// service's origin waits for a click like any other image from elsewhere.
test('a service image redirected to another origin asks nothing there before the click', async () => {
  const { page } = app;
  await waitConnected(page);
  const target = `http://localhost:${port}/img/moved-target.png`;
  const placeholder = `.remote-image[title="${target}"]`;
  await page.waitForSelector(placeholder, { timeout: 15000 });
  assert.equal(await page.$eval(placeholder, (b) => b.textContent), `Image from localhost:${port}. Click to load it`);
  assert.ok(requested('/img/moved.png').length > 0);
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(requested('/img/moved-target.png').length, 0);

  await page.click(placeholder);
  await until(() => requested('/img/moved-target.png').length > 0, { what: 'the clicked image' });
  await page.waitForFunction(
    (src) => [...document.querySelectorAll('.markdown-body img')].some((i) => i.src === src && i.complete && i.naturalWidth === 1),
    { timeout: 10000 },
    target,
  );
});

test('a remote page in the customer-service frame cannot navigate the app', async () => {
  const { page } = app;
  await page.evaluate(() => {
    window.__samePage = true;
    window.dispatchEvent(new Event('open-cs'));
  });
  await until(() => requested('/frame-report').length > 0, { what: 'the frame to try' });
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await page.evaluate(() => window.__samePage === true), true);
  assert.doesNotMatch(page.url(), /from-iframe/);
  assert.equal(app.stdout().includes('from-iframe'), false);
  assert.equal((await invokeInPage(page, 'plugin:app|version', {})).value, '3.0.10');
});
