// The skills library, skill detail and skill registration in the real app
// against the fake service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { TOKEN, answerAppDialog, appDialog, clickText, dialogs, until, waitConnected } from './lib/signed_in.mjs';
import { closeAll, startSignedIn } from './lib/rig.mjs';

let service;
let app;

before(async () => {
  ({ service, app } = await startSignedIn());
});

after(() => closeAll(app, service));

const cardNames = (page) => page.$$eval('.skill-card .skill-card-name', (els) => els.map((e) => e.textContent));
const requestsTo = (path) => service.requests.filter((r) => r.url === path);

test('library: open, search, install after the permission question', async () => {
  const { page } = app;
  await clickText(page, '.footer-btn', 'Skills');
  await page.waitForSelector('.skill-card', { timeout: 10000 });
  assert.deepEqual(await cardNames(page), ['weather', 'file-organizer']);
  const lib = requestsTo('/api/skill-library')[0];
  assert.equal(lib.headers.authorization, `Bearer ${TOKEN}`);

  await page.type('.skills-search-input', 'sorts');
  await page.waitForFunction(() => document.querySelectorAll('.skill-card').length === 1);
  assert.deepEqual(await cardNames(page), ['file-organizer']);

  // refused: nothing is installed
  await page.click('.skill-card .skill-install-btn');
  assert.deepEqual(await appDialog(page), {
    kind: 'confirm',
    text: '"file-organizer" requires the following permissions:\n\nfilesystem, exec\n\nDo you want to install it?',
  });
  await answerAppDialog(page, false);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(requestsTo('/api/skill-library/install').length, 0);
  assert.equal(await page.$('.skill-card .skill-installed-badge'), null);

  // accepted: installed for the built-in assistant at once
  await page.click('.skill-card .skill-install-btn');
  await appDialog(page);
  await answerAppDialog(page, true);
  await page.waitForSelector('.skill-card .skill-installed-badge');
  const install = await until(() => requestsTo('/api/skill-library/install')[0], { what: 'the install call' });
  assert.deepEqual(JSON.parse(install.body.toString()), { skillName: 'file-organizer', agentType: 'builtin' });
  assert.deepEqual(await dialogs(page), [], 'no built-in dialog');
  assert.equal(install.headers.authorization, `Bearer ${TOKEN}`);

  // the detail of the installed skill
  await page.click('.skill-card .skill-card-desc');
  await page.waitForSelector('.skill-detail-panel');
  const detail = await page.$eval('.skill-detail-panel', (e) => e.textContent);
  assert.match(detail, /Uninstall/);
  assert.match(detail, /File System/);
  assert.match(detail, /Reviewed/);
  await clickText(page, '.skill-detail-header button', 'Back');
  await page.waitForSelector('.skills-search-input');
  assert.equal(await page.$eval('.skills-search-input', (e) => e.value), 'sorts');
});

test('detail: change and save a configuration value over the link', async () => {
  const { page } = app;
  await waitConnected(page);
  const asked = service.waitForFrame('skill.config.get', { fresh: true });
  await page.click('.skill-card .skill-card-desc');
  await page.waitForSelector('.skill-detail-panel');
  assert.equal((await asked).frame.payload.skillName, 'file-organizer');
  await page.waitForSelector('.skill-config input[data-key="folder"]', { timeout: 10000 });
  assert.equal(await page.$eval('.skill-config input[data-key="apiKey"]', (e) => e.type), 'password');
  await page.$eval('.skill-config input[data-key="folder"]', (e) => e.select());
  await page.type('.skill-config input[data-key="folder"]', '~/Sorted');
  const saved = service.waitForFrame('skill.config.set', { fresh: true });
  await clickText(page, '.skill-config-save', 'Save');
  assert.deepEqual((await saved).frame.payload, { config: { apiKey: 'old-key', folder: '~/Sorted' }, skillName: 'file-organizer' });
  await page.waitForFunction(() => document.querySelector('.skill-config-save')?.textContent === 'Saved');
  await clickText(page, '.skill-detail-header button', 'Back');
  await page.waitForSelector('.skills-search-input');
});

test('register an HTTP skill: exact body, the library reloads and the overlay closes', async () => {
  const { page } = app;
  await page.waitForSelector('.skills-add-btn');
  const loads = requestsTo('/api/skill-library').length;
  await page.click('.skills-add-btn');
  await clickText(page, '.add-skill-option-card', 'HTTP Skill');
  await page.waitForSelector('.register-skill-form input');
  const inputs = await page.$$('.register-skill-form input');
  await inputs[0].type('Echo');
  await inputs[1].type('https://skills.example/echo');
  await inputs[2].type('echo');
  await clickText(page, '.register-skill-submit', 'Register Skill');
  await page.waitForFunction(
    () => document.querySelector('.register-skill-error')?.textContent === 'Skill name must contain only lowercase letters, digits, and hyphens.',
  );
  assert.equal(requestsTo('/skills/register').length, 0);
  await inputs[0].click({ clickCount: 3 });
  await inputs[0].type('echo-skill');
  await clickText(page, '.register-skill-submit', 'Register Skill');
  await page.waitForFunction(() => !document.querySelector('.register-skill-overlay'), { timeout: 10000 });
  const reg = requestsTo('/skills/register')[0];
  assert.equal(reg.headers.authorization, `Bearer ${TOKEN}`);
  assert.equal(
    reg.body.toString(),
    JSON.stringify({
      name: 'echo-skill',
      description: '',
      endpointUrl: 'https://skills.example/echo',
      functions: [
        {
          name: 'echo',
          description: 'echo',
          parameters: { type: 'object', properties: { input: { type: 'string', description: 'Input for the function' } }, required: ['input'] },
        },
      ],
    }),
  );
  await until(() => requestsTo('/api/skill-library').length > loads, { what: 'the library to load again' });
});
