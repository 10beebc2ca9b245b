// The page's chat client for a CoPaw runtime: one POST to /ag-ui per
// message, the reply read as server-sent events (`copawEvents`).
import { errorMessage, stripTrailingSlashes } from './socket';
import { runtimeFetch } from './runtimeHttp';
import { copawEvents } from './copawEvents';

export interface CoPawCallbacks {
  onChunk: (delta: string) => void;
  onDone: (fullText: string) => void;
  onError: (text: string) => void;
  onToolEvent?: (e: { phase: string; name: unknown; args?: unknown; result?: unknown }) => void;
}

export class CoPawClient {
  readonly baseUrl: string;

  constructor(baseUrl: string) {
    this.baseUrl = stripTrailingSlashes(baseUrl);
  }

  async checkHealth(timeoutMs = 3000): Promise<boolean> {
    try {
      const res = await runtimeFetch(this.baseUrl + '/health', { method: 'GET' }, timeoutMs);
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
      const res = await runtimeFetch(this.baseUrl + '/ag-ui', {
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
      let streamed = false;
      const events = copawEvents(res.body); // reads with getReader()
      for await (const ev of events) {
        switch (ev.kind) {
          case 'text':
            streamed = true;
            if (ev.delta) {
              full += ev.delta;
              cb.onChunk(ev.delta);
            }
            break;
          case 'response':
            // A completed response repeats the streamed text; it counts only
            // when nothing streamed before it.
            if (streamed) break;
            for (const text of ev.texts) {
              full += text;
              cb.onChunk(text);
            }
            break;
          case 'end':
            cb.onDone(full);
            return;
          case 'error':
            cb.onError(ev.message);
            return;
          case 'toolStart':
            cb.onToolEvent?.({ phase: 'start', name: ev.name, args: ev.args });
            break;
          case 'toolResult':
            cb.onToolEvent?.({ phase: 'result', name: ev.name, result: ev.result });
            break;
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
