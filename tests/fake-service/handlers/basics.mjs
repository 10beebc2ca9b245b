// Connection-level basics: ping -> pong, and a health route.
import { sendJson } from '../service.mjs';

export function register(service) {
  service.onMessage('ping', (frame, session) => session.send('pong'));
  service.route('GET', '/health', (req, res) => sendJson(res, 200, { ok: true }));
}
