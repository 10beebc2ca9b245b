// The page's chat client for a CoPaw runtime: one POST to /ag-ui per
// message, the reply read as server-sent events.
import { errorMessage, stripTrailingSlashes } from './socket';
import { fetchWithTimeout, readLines } from './sse';
import { pageFetch } from '../native/http';

export interface CoPawCallbacks {
  onChunk: (delta: string) => void;
  onDone: (fullText: string) => void;
  onError: (text: string) => void;
  onToolEvent?: (e: { phase: string; name: unknown; args?: unknown; result?: unknown }) => void;
}

export class CoPawClient {
  readonly baseUrl: string;
  private readonly fetchFn: typeof fetch;

  constructor(baseUrl: string, fetchFn: typeof fetch = pageFetch) {
    this.baseUrl = stripTrailingSlashes(baseUrl);
    this.fetchFn = fetchFn;
  }

  async checkHealth(timeoutMs = 3000): Promise<boolean> {
    try {
      const res = await fetchWithTimeout(this.fetchFn, this.baseUrl + '/health', { method: 'GET' }, timeoutMs);
      return res.ok;
    } catch {
      return false;
    }
  }

  async sendChat(text: string, threadId: string, cb: CoPawCallbacks, options: { signal?: AbortSignal } = {}): Promise<void> {
    const now = Date.now();
    const body = {
      threadId,
      runId: 'run_' + now,
      messages: [{ id: 'msg_' + now, role: 'user', content: text }],
      tools: [],
      context: [],
      forwardedProps: {},
    };
    let full = '';
    try {
      const res = await this.fetchFn(this.baseUrl + '/ag-ui', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'text/event-stream' },
        body: JSON.stringify(body),
        signal: options.signal,
      });
      if (!res.ok) {
        const answer = await res.text().catch(() => '');
        cb.onError(`CoPaw HTTP ${res.status}: ${answer.slice(0, 200)}`);
        return;
      }
      if (!res.body) {
        cb.onError('No response body');
        return;
      }
      const batches = readLines(res.body); // reads with getReader()
      for await (const lines of batches) {
        for (const line of lines) {
          if (!line.startsWith('data: ')) continue;
          const data = line.slice(6).trim();
          if (data === '[DONE]') {
            cb.onDone(full);
            return;
          }
          let ev: any;
          try {
            ev = JSON.parse(data);
          } catch {
            continue;
          }
          switch (ev?.type) {
            case 'TEXT_MESSAGE_CONTENT':
              if (typeof ev.delta === 'string' && ev.delta) {
                full += ev.delta;
                cb.onChunk(ev.delta);
              }
              break;
            case 'RUN_FINISHED':
              cb.onDone(full);
              return;
            case 'RUN_ERROR':
              cb.onError(typeof ev.message === 'string' && ev.message ? ev.message : 'CoPaw run error');
              return;
            case 'TOOL_CALL_START':
              cb.onToolEvent?.({ phase: 'start', name: ev.toolCallName ?? ev.name ?? 'unknown', args: ev.args });
              break;
            case 'TOOL_CALL_END':
              cb.onToolEvent?.({ phase: 'result', name: ev.toolCallName ?? ev.name ?? 'unknown', result: ev.result });
              break;
            default:
              break;
          }
        }
      }
      // The stream ended without an end marker.
      if (full) cb.onDone(full);
      else cb.onError('CoPaw stream ended without a reply');
    } catch (e) {
      if (options.signal?.aborted) return;
      cb.onError(errorMessage(e, 'CoPaw request failed'));
    }
  }
}
