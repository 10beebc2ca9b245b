// Default behaviour for the memory extraction the page posts with its own
// fetch (across origins, so with a preflight): the messages received are
// kept in state.extracted, in order.
const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'POST',
  'access-control-allow-headers': 'content-type, authorization',
};

export function register(service) {
  service.state ??= {};
  service.state.extracted = [];
  service.route('OPTIONS', '/memory/extract', (req, res) => {
    res.writeHead(204, CORS);
    res.end();
  });
  service.route('POST', '/memory/extract', (req, res, body, svc) => {
    try {
      svc.state.extracted.push(...JSON.parse(body.toString()).messages);
    } catch {
      /* an unreadable body adds nothing */
    }
    res.writeHead(200, { 'content-type': 'application/json', ...CORS });
    res.end('{}');
  });
}
