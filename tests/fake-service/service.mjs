// A fake of the service on 127.0.0.1: one HTTP server that also accepts
// WebSocket links (any path). Behaviour is added per message type
// (service.onMessage) and per HTTP route (service.route); the files in
// handlers/ register the default behaviour and are loaded automatically.
import http from 'node:http';
import { readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { WebSocketServer } from 'ws';
import { envelope } from './envelope.mjs';

const handlersDir = join(dirname(fileURLToPath(import.meta.url)), 'handlers');

export class FakeService {
  constructor() {
    this.messageHandlers = new Map(); // type -> fn(frame, session, service)
    this.routes = new Map(); // 'METHOD /path' -> fn(req, res, body, service)
    this.received = []; // every frame received, in order: {session, frame}
    this.sessions = new Set();
    this.requests = []; // every HTTP request: {method, url, headers, body}
    this.listeners = new Set();
  }

  /** Handles frames of `type`; a later registration replaces an earlier one. */
  onMessage(type, fn) {
    this.messageHandlers.set(type, fn);
    return this;
  }

  /** Answers `method path` (query ignored). */
  route(method, path, fn) {
    this.routes.set(`${method.toUpperCase()} ${path}`, fn);
    return this;
  }

  /** Calls fn({session, frame}) for every frame received. Returns an unsubscribe. */
  onFrame(fn) {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  /** Waits for the first received frame of `type` (after those already seen, when fresh). */
  waitForFrame(type, { timeoutMs = 10000, fresh = false } = {}) {
    if (!fresh) {
      const seen = this.received.find((r) => r.frame.type === type);
      if (seen) return Promise.resolve(seen);
    }
    return new Promise((resolve, reject) => {
      const t = setTimeout(() => {
        off();
        reject(new Error(`no ${type} frame within ${timeoutMs} ms`));
      }, timeoutMs);
      const off = this.onFrame((r) => {
        if (r.frame.type !== type) return;
        clearTimeout(t);
        off();
        resolve(r);
      });
    });
  }

  /** Sends a frame (an envelope is made from type + payload) to every open link. */
  broadcast(type, payload) {
    for (const s of this.sessions) s.send(type, payload);
  }

  async start({ port = 0, host = '127.0.0.1', loadHandlers = true } = {}) {
    if (loadHandlers) await this.loadHandlers();
    this.http = http.createServer((req, res) => this.handleHttp(req, res));
    await new Promise((resolve, reject) => {
      this.http.once('error', reject);
      this.http.listen(port, host, resolve);
    });
    // Only once it listens: a port that is taken fails the start above
    // instead of reaching the link server as an unhandled error.
    this.wss = new WebSocketServer({ server: this.http });
    this.wss.on('connection', (ws, req) => this.handleLink(ws, req));
    this.port = this.http.address().port;
    this.httpUrl = `http://${host}:${this.port}`;
    this.wsUrl = `ws://${host}:${this.port}`;
    return this;
  }

  async loadHandlers() {
    let files = [];
    try {
      files = readdirSync(handlersDir).filter((f) => f.endsWith('.mjs')).sort();
    } catch {
      return;
    }
    for (const f of files) {
      const mod = await import(pathToFileURL(join(handlersDir, f)).href);
      if (typeof mod.register === 'function') mod.register(this);
    }
  }

  handleLink(ws, req) {
    const session = {
      ws,
      path: req.url,
      headers: req.headers,
      data: {},
      send: (type, payload) => ws.send(JSON.stringify(envelope(type, payload))),
      sendRaw: (obj) => ws.send(typeof obj === 'string' ? obj : JSON.stringify(obj)),
      close: (code, reason) => ws.close(code, reason),
    };
    this.sessions.add(session);
    ws.on('close', () => this.sessions.delete(session));
    ws.on('message', async (data) => {
      let frame;
      try {
        frame = JSON.parse(data.toString());
      } catch {
        return;
      }
      const record = { session, frame };
      this.received.push(record);
      for (const l of [...this.listeners]) l(record);
      const handler = this.messageHandlers.get(frame.type);
      if (handler) await handler(frame, session, this);
    });
  }

  handleHttp(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const body = Buffer.concat(chunks);
      const url = new URL(req.url, this.httpUrl);
      // The page calls some routes with its own fetch from kestrum://app,
      // so every answer allows any origin, as the service does.
      res.setHeader('access-control-allow-origin', '*');
      if (req.method === 'OPTIONS') {
        res.writeHead(204, {
          'access-control-allow-methods': 'GET, POST, PUT, DELETE, HEAD, OPTIONS',
          'access-control-allow-headers': 'authorization, content-type',
          'access-control-max-age': '600',
        });
        res.end();
        return;
      }
      this.requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const fn = this.routes.get(`${req.method} ${url.pathname}`);
      if (!fn) {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: 'not found' }));
        return;
      }
      try {
        await fn(req, res, body, this);
      } catch (e) {
        res.writeHead(500, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: String(e && e.message) }));
      }
    });
  }

  async close() {
    for (const s of this.sessions) s.ws.terminate();
    await new Promise((r) => this.wss.close(() => r()));
    await new Promise((r) => this.http.close(() => r()));
  }
}

export async function startFakeService(opts = {}) {
  return new FakeService().start(opts);
}

/** Small helpers for route handlers. */
export function sendJson(res, status, value) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(value));
}
