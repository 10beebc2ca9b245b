// The page's chat client for a CoPaw runtime: one POST to /ag-ui per
// message, the reply read as server-sent events (`copawEvents`).
import { stripTrailingSlashes } from './linkAddress';
import { runtimeFetch } from './runtimeHttp';
import { runCopawTurn } from './copawEvents';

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
    await runCopawTurn(
      () =>
        runtimeFetch(this.baseUrl + '/ag-ui', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Accept: 'text/event-stream' },
          body: JSON.stringify(body),
          signal: options.signal,
        }),
      {
        chunk: cb.onChunk,
        done: cb.onDone,
        error: cb.onError,
        toolStart: (name, args) => cb.onToolEvent?.({ phase: 'start', name, args }),
        toolResult: (name, result) => cb.onToolEvent?.({ phase: 'result', name, result }),
      },
      {
        noBodyText: 'No response body',
        failureText: 'CoPaw request failed',
        endedEmptyText: 'CoPaw stream ended without a reply',
        signal: options.signal,
      },
    );
  }
}
