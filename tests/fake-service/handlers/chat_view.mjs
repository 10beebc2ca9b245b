// Default behaviour for the chat view, Today screen and memory view: the
// memory record, today's weather, attachment files and images.
import { sendJson } from '../service.mjs';

// 1x1 PNG
export const PNG_1X1 = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

export function register(service) {
  service.state ??= {};
  service.state.memory = { content: '', updatedAt: '' };

  service.route('GET', '/memory', (req, res, body, svc) =>
    sendJson(res, 200, { ok: true, data: { ...svc.state.memory } }),
  );
  service.route('PUT', '/memory', (req, res, body, svc) => {
    const { content } = JSON.parse(body.toString() || '{}');
    svc.state.memory = { content: String(content ?? ''), updatedAt: new Date().toISOString() };
    sendJson(res, 200, { ok: true, data: { updatedAt: svc.state.memory.updatedAt } });
  });
  service.route('GET', '/api/today-weather', (req, res) => sendJson(res, 200, { available: false }));

  // A chat attachment file.
  service.route('GET', '/files/report.txt', (req, res) => {
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end('report body\n');
  });
  // An image the web view cannot load (its requests carry a Chrome user agent);
  // the native fetch of the same address gets it.
  service.route('GET', '/img/flaky.png', (req, res) => {
    if (/Chrome/.test(req.headers['user-agent'] || '')) {
      res.writeHead(500, { 'content-type': 'text/plain' });
      res.end('not for browsers');
      return;
    }
    res.writeHead(200, { 'content-type': 'image/png' });
    res.end(PNG_1X1);
  });
}
