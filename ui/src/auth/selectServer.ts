// Start-up probe: picks the server that answers its health check fastest.
import { FALLBACK_SERVER_URL, SERVER_LIST } from '../config';
import { serviceTextAt } from '../service/client';
import { log } from '../link/logger';

const PROBE_TIMEOUT_MS = 5000;

/**
 * Milliseconds until the server's health check answers (any status), or
 * Infinity when it fails or is aborted at the deadline. The page sends it
 * itself: a HEAD, which http_fetch does not send, aborted at its deadline.
 */
async function probe(httpUrl: string, timeoutMs: number): Promise<number> {
  const start = Date.now();
  try {
    await serviceTextAt(httpUrl, '/api/health', { method: 'HEAD', byPage: true, deadlineMs: timeoutMs });
    return Date.now() - start;
  } catch {
    return Infinity;
  }
}

export async function selectServer(servers = SERVER_LIST, fallback = FALLBACK_SERVER_URL, timeoutMs = PROBE_TIMEOUT_MS): Promise<string> {
  try {
    const latencies = await Promise.all(
      servers.map(async (s) => {
        const ms = await probe(s.httpUrl, timeoutMs);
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
