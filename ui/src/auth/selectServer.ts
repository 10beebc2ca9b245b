// Start-up probe: picks the server that answers its health check fastest.
import { FALLBACK_SERVER_URL, SERVER_LIST } from '../config';
import { pageFetch } from '../native/http';
import { log } from '../link/logger';

const PROBE_TIMEOUT_MS = 5000;

async function probe(httpUrl: string, fetchFn: typeof fetch, timeoutMs: number): Promise<number> {
  const start = Date.now();
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), timeoutMs);
  try {
    await fetchFn(`${httpUrl}/api/health`, { method: 'HEAD', signal: ctrl.signal });
    return Date.now() - start;
  } catch {
    return Infinity;
  } finally {
    clearTimeout(timer);
  }
}

export async function selectServer(
  servers = SERVER_LIST,
  fallback = FALLBACK_SERVER_URL,
  fetchFn: typeof fetch = pageFetch,
  timeoutMs = PROBE_TIMEOUT_MS,
): Promise<string> {
  try {
    const latencies = await Promise.all(
      servers.map(async (s) => {
        const ms = await probe(s.httpUrl, fetchFn, timeoutMs);
        log.info(`[selectServer] ${s.name}: ${Number.isFinite(ms) ? `${ms}ms` : 'timeout'}`);
        return ms;
      }),
    );
    let best = -1;
    for (let i = 0; i < latencies.length; i++) {
      if (best < 0 || latencies[i] <= latencies[best]) best = i;
    }
    if (best < 0 || !Number.isFinite(latencies[best])) return fallback;
    log.info(`[selectServer] selected: ${servers[best].name} (${latencies[best]}ms)`);
    return servers[best].wsUrl;
  } catch {
    return fallback;
  }
}
