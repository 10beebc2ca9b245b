// The HTTP side of the bridge and the pool of MCP server connections.
import { createServer } from 'node:http';
import { timingSafeEqual } from 'node:crypto';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { readConfig } from './config.mjs';
import { startWatchdog } from './watchdog.mjs';

const TOKEN_ENV = 'MCP_BRIDGE_TOKEN';
// A server may take long to come up (an `npx` that downloads first); the
// answers of /tools and /reload wait for it only so long, and its tools show
// up on a later /tools once it is ready.
const CONNECT_TIMEOUT_MS = 60000;
const TOOLS_WAIT_MS = 7000;
const RELOAD_WAIT_MS = 20000;
const LIST_TIMEOUT_MS = 5000;
const CALL_TIMEOUT_MS = 300000;
const MAX_BODY_BYTES = 16 * 1024 * 1024;
const STDERR_KEEP = 2000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref());
const log = (text) => process.stderr.write(`[mcp-bridge] ${text}\n`);

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// One configured MCP server and its client connection.
class ServerConn {
  constructor(spec, env, watchdog) {
    this.spec = spec;
    this.baseEnv = env;
    this.watchdog = watchdog;
    this.client = null;
    this.transport = null;
    this.error = null;
    this.connected = false;
    this.stderrTail = '';
  }

  start() {
    this.ready = this.connect();
    return this.ready;
  }

  async connect() {
    const transport = new StdioClientTransport({
      command: this.spec.command,
      args: this.spec.args,
      env: { ...this.baseEnv, ...this.spec.env },
      stderr: 'pipe',
    });
    // Drained so a chatty server never blocks; the tail explains failures.
    transport.stderr?.on('data', (chunk) => {
      this.stderrTail = (this.stderrTail + chunk.toString()).slice(-STDERR_KEEP);
    });
    // The watchdog learns the pid as soon as the process exists, so a server
    // still starting up is stopped with the bridge too.
    const spawnProcess = transport.start.bind(transport);
    transport.start = async () => {
      await spawnProcess();
      this.pid = transport.pid;
      this.watchdog.add(this.pid);
    };
    const client = new Client({ name: 'kestrum-mcp-bridge', version: '1.0.0' });
    this.transport = transport;
    this.client = client;
    client.onclose = () => {
      if (this.client === client && !this.error) this.error = 'the server has exited';
      this.watchdog.remove(this.pid);
    };
    client.onerror = () => {};
    try {
      await client.connect(transport, { timeout: CONNECT_TIMEOUT_MS });
      this.connected = true;
    } catch (err) {
      this.error = describe(err, this.stderrTail);
      await this.stop();
    }
  }

  get running() {
    return this.connected && this.client !== null && this.error === null;
  }

  async stop() {
    const client = this.client;
    if (!client) return;
    this.client = null;
    const pid = this.pid;
    try {
      await client.close();
    } catch {
      // the process is ended regardless
    }
    this.watchdog.remove(pid);
  }

  async listTools() {
    if (!this.running || !this.client) return [];
    const tools = [];
    let cursor;
    do {
      const page = await this.client.listTools(cursor ? { cursor } : {}, { timeout: LIST_TIMEOUT_MS });
      tools.push(...(page.tools ?? []));
      cursor = page.nextCursor;
    } while (cursor);
    return tools;
  }
}

/** The message of a thrown value, or the value as text. */
function errorText(err) {
  return err instanceof Error ? err.message : String(err);
}

function describe(err, stderrTail = '') {
  let text = errorText(err);
  const last = stderrTail.trim().split('\n').pop();
  if (last) text += ` (${last.slice(0, 200)})`;
  return text;
}

class Pool {
  constructor(configPath, env) {
    this.configPath = configPath;
    this.env = env;
    this.watchdog = startWatchdog();
    this.servers = new Map();
    this.queue = Promise.resolve();
  }

  // Runs `fn` after every earlier load/reload; GET /tools waits on it too.
  serial(fn) {
    const next = this.queue.then(fn, fn);
    this.queue = next.catch(() => {});
    return next;
  }

  load() {
    return this.serial(async () => {
      const { servers, problems } = await readConfig(this.configPath);
      const wanted = new Map(servers.map((s) => [s.name, s]));
      const stops = [];
      for (const [name, conn] of this.servers) {
        const spec = wanted.get(name);
        if (!spec || spec.key !== conn.spec.key || !conn.running) {
          this.servers.delete(name);
          stops.push(conn.stop());
        }
      }
      await Promise.all(stops);
      const starts = [];
      for (const spec of servers) {
        if (this.servers.has(spec.name)) continue;
        const conn = new ServerConn(spec, this.env, this.watchdog);
        this.servers.set(spec.name, conn);
        starts.push(conn.start());
      }
      await Promise.all(starts);
      const failed = [...this.servers.values()].filter((c) => !c.running);
      const notes = [...problems, ...failed.map((c) => `${c.spec.name}: ${c.error}`)];
      // One line at most, so the port announcement stays near the end.
      if (notes.length) log(`${notes.length} server problem(s): ${notes.join('; ')}`.slice(0, 2000));
      return { servers: [...this.servers.keys()], failed: failed.map((c) => c.spec.name) };
    });
  }

  async tools() {
    await Promise.race([this.serial(() => {}), sleep(TOOLS_WAIT_MS)]);
    const conns = [...this.servers.values()].filter((c) => c.running);
    const lists = await Promise.all(
      conns.map((c) =>
        c.listTools().then(
          (tools) => tools.map((t) => ({
            server: c.spec.name,
            name: t.name,
            description: t.description ?? '',
            inputSchema: t.inputSchema ?? { type: 'object' },
          })),
          () => [],
        ),
      ),
    );
    return lists.flat();
  }

  async call(server, tool, args) {
    await Promise.race([this.serial(() => {}), sleep(TOOLS_WAIT_MS)]);
    const conn = this.servers.get(server);
    if (!conn) throw new HttpError(404, `Unknown MCP server: ${server}`);
    await conn.ready;
    if (!conn.running) throw new HttpError(503, `MCP server ${server} is not running: ${conn.error}`);
    try {
      return await conn.client.callTool({ name: tool, arguments: args }, undefined, { timeout: CALL_TIMEOUT_MS });
    } catch (err) {
      throw new HttpError(502, errorText(err));
    }
  }

  async stopAll() {
    const conns = [...this.servers.values()];
    this.servers.clear();
    await Promise.all(conns.map((c) => c.stop()));
  }
}

function sameSecret(given, expected) {
  const a = Buffer.from(given);
  const b = Buffer.from(expected);
  return a.length === b.length && timingSafeEqual(a, b);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY_BYTES) {
        reject(new HttpError(413, 'Request body too large'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

async function readJson(req) {
  const text = await readBody(req);
  if (text.trim() === '') return {};
  try {
    return JSON.parse(text);
  } catch (err) {
    throw new HttpError(400, `Invalid JSON body: ${errorText(err)}`);
  }
}

function send(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

export async function runBridge(configPath) {
  const token = process.env[TOKEN_ENV];
  if (!token) throw new Error(`${TOKEN_ENV} is not set`);
  // The servers get the bridge's environment, never its token.
  const env = { ...process.env };
  delete env[TOKEN_ENV];
  delete process.env[TOKEN_ENV];

  const pool = new Pool(configPath, env);
  let expectedHost = null;

  const server = createServer(async (req, res) => {
    try {
      // A web page can reach loopback too: no browser origins, no rebinding.
      if (req.headers.origin !== undefined) throw new HttpError(403, 'Forbidden');
      if (req.headers.host !== expectedHost) throw new HttpError(403, 'Forbidden');
      const auth = req.headers.authorization ?? '';
      if (!auth.startsWith('Bearer ') || !sameSecret(auth.slice(7), token))
        throw new HttpError(401, 'Unauthorized');

      const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
      if (req.method === 'GET' && path === '/tools') {
        send(res, 200, { tools: await pool.tools() });
      } else if (req.method === 'POST' && path === '/call') {
        const body = await readJson(req);
        if (body === null || typeof body !== 'object' || Array.isArray(body))
          throw new HttpError(400, 'The body must be a JSON object');
        if (typeof body.server !== 'string') throw new HttpError(400, "Missing 'server'");
        if (typeof body.tool !== 'string') throw new HttpError(400, "Missing 'tool'");
        const args = body.arguments ?? {};
        if (typeof args !== 'object' || Array.isArray(args))
          throw new HttpError(400, "'arguments' must be a JSON object");
        send(res, 200, await pool.call(body.server, body.tool, args));
      } else if (req.method === 'POST' && path === '/reload') {
        await readBody(req);
        let outcome;
        try {
          const pending = { pending: true };
          outcome = await Promise.race([pool.load(), sleep(RELOAD_WAIT_MS).then(() => pending)]);
        } catch (err) {
          throw new HttpError(500, `Reload failed: ${errorText(err)}`);
        }
        send(res, 200, { reloaded: true, ...outcome });
      } else {
        throw new HttpError(404, 'Not found');
      }
    } catch (err) {
      const status = err instanceof HttpError ? err.status : 500;
      if (!res.headersSent) send(res, status, { error: errorText(err) });
      else res.destroy();
    }
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(undefined));
  });
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('the HTTP server has no TCP port');
  const port = address.port;
  expectedHost = `127.0.0.1:${port}`;
  // First line of output; the app reads it from the bridge's log.
  process.stdout.write(`MCP_BRIDGE_PORT=${port}\n`);

  let stopping = false;
  const shutdown = async () => {
    if (stopping) return;
    stopping = true;
    server.close();
    await pool.stopAll();
    process.exit(0);
  };
  process.on('SIGTERM', shutdown);
  process.on('SIGINT', shutdown);
  process.on('SIGHUP', shutdown);
  process.on('uncaughtException', (err) => log(`unexpected error: ${err?.message ?? err}`));

  pool.load().catch((err) => log(`cannot load ${configPath}: ${err.message}`));
}
