// What the page needs from the fake service in its end-to-end runs: the
// health probe, sign-in, changelog and weather over HTTP, and on the link the
// connect handshake, chat with replies streamed in pieces, stop and pushes.
import { sendJson } from '../../fake-service/service.mjs';

export const PAGE_USER = { userId: 'user-e2e', token: 'tok-e2e', password: 'secret123' };

/**
 * Adds the page's behaviour to a FakeService. Options: chunkDelayMs,
 * replyFor(text) -> list of pieces. Returns {connects(), dropLinks(), push()}.
 */
export function addPageBehaviour(service, opts = {}) {
  const chunkDelayMs = opts.chunkDelayMs ?? 250;
  const replyFor = opts.replyFor ?? ((text) => ['You said: ', text, '. ', 'This reply ', 'arrives ', 'in ', 'pieces.']);
  let connects = 0;

  service.route('HEAD', '/api/health', (req, res) => sendJson(res, 200, { ok: true }));
  service.route('POST', '/auth/login', (req, res, body) => {
    let b = {};
    try {
      b = JSON.parse(body.toString());
    } catch {
      /* empty body */
    }
    if (b.password !== PAGE_USER.password) return sendJson(res, 200, { ok: false, error: 'Wrong phone or password' });
    sendJson(res, 200, {
      ok: true,
      data: { token: PAGE_USER.token, userId: PAGE_USER.userId, phone: b.phone, createdAt: Date.now() - 3 * 86_400_000 },
    });
  });
  service.route('GET', '/api/changelog', (req, res) =>
    sendJson(res, 200, { versions: [], should_show_pre: false, should_show_post: false }),
  );
  service.route('GET', '/api/today-weather', (req, res) =>
    sendJson(res, 200, {
      available: true, city: 'Testville', conditionCode: 'Clear', condition: 'Sunny',
      temperature: 21, temperatureMin: 14, temperatureMax: 24, humidity: 40, windSpeed: 3,
    }),
  );

  let personalization = true;
  service.route('GET', '/api/user/settings/personalization', (req, res) => sendJson(res, 200, { ok: true, enabled: personalization }));
  service.route('PUT', '/api/user/settings/personalization', (req, res, body) => {
    personalization = JSON.parse(body.toString() || '{}').enabled === true;
    sendJson(res, 200, { ok: true });
  });

  service.onMessage('connect', (frame, session) => {
    connects++;
    session.send('connected', { sessionId: `sess-${connects}-${Date.now()}`, skills: ['shell', 'file_system'] });
  });
  service.onMessage('chat.send', (frame, session) => {
    const pieces = replyFor(String(frame.payload?.content ?? ''));
    let i = 0;
    const next = () => {
      if (session.ws.readyState !== 1) return;
      if (i < pieces.length) {
        session.send('chat.chunk', { delta: pieces[i++] });
        session.data.streamTimer = setTimeout(next, chunkDelayMs);
      } else {
        session.send('chat.done', { fullContent: pieces.join(''), skillsInvoked: [] });
      }
    };
    session.data.streamTimer = setTimeout(next, chunkDelayMs);
  });
  service.onMessage('chat.stop', (frame, session) => clearTimeout(session.data.streamTimer));

  return {
    connects: () => connects,
    framesOfType: (type) => service.received.filter((r) => r.frame.type === type).map((r) => r.frame),
    push: (content, source) => service.broadcast('push.message', source ? { content, source } : { content }),
    /** Closes every link from the server side. */
    dropLinks: () => {
      for (const s of service.sessions) {
        clearTimeout(s.data.streamTimer);
        s.close(1001, 'going away');
      }
    },
  };
}
