// A CoPaw runtime's reply stream (server-sent events), read one way for the
// page's CoPaw client and the CoPaw bridge: `data:` lines with or without
// the one space after the colon, `[DONE]` or RUN_FINISHED as the end, AG-UI
// events (text, run error, tool calls) and the agent API's content deltas
// and completed responses. `runCopawTurn` is the one chat turn both make,
// handing the reply to a sink: the page's callbacks or the server's bridge
// frames.
import { errorMessage } from './errorMessage';
import { readLines } from './sse';

export type CoPawEvent =
  /** A piece of the reply's text. */
  | { kind: 'text'; delta: string }
  /** The run ended (RUN_FINISHED or `[DONE]`); nothing is read after it. */
  | { kind: 'end' }
  | { kind: 'error'; message: string }
  | { kind: 'toolStart'; name: unknown; args: unknown }
  | { kind: 'toolResult'; name: unknown; result: unknown }
  /** A completed response: the texts of its output (the streamed text again,
   *  when it was streamed). */
  | { kind: 'response'; texts: string[] };

/** The data of one event-stream line, or null for any other line. */
export function eventData(line: string): string | null {
  if (!line.startsWith('data:')) return null;
  const rest = line.slice('data:'.length);
  return (rest.startsWith(' ') ? rest.slice(1) : rest).trim();
}

function toolName(ev: any): unknown {
  return ev.toolCallName ?? ev.tool_call_name ?? ev.name ?? 'unknown';
}

/** The event of one `data:` payload, or null for one that says nothing this page uses. */
export function copawEvent(data: string): CoPawEvent | null {
  if (data === '[DONE]') return { kind: 'end' };
  let ev: any;
  try {
    ev = JSON.parse(data);
  } catch {
    return null;
  }
  if (!ev || typeof ev !== 'object') return null;
  if (ev.object === 'content' && ev.delta === true && typeof ev.text === 'string') return { kind: 'text', delta: ev.text };
  switch (ev.type) {
    case 'TEXT_MESSAGE_CONTENT':
      return typeof ev.delta === 'string' ? { kind: 'text', delta: ev.delta } : null;
    case 'RUN_FINISHED':
      return { kind: 'end' };
    case 'RUN_ERROR':
      return { kind: 'error', message: typeof ev.message === 'string' && ev.message ? ev.message : 'CoPaw run error' };
    case 'TOOL_CALL_START':
      return { kind: 'toolStart', name: toolName(ev), args: ev.args };
    case 'TOOL_CALL_END':
    case 'TOOL_CALL_RESULT':
      return { kind: 'toolResult', name: toolName(ev), result: ev.result };
    default:
      break;
  }
  if (ev.object === 'response' && ev.status === 'completed' && Array.isArray(ev.output)) {
    const texts: string[] = [];
    for (const item of ev.output) {
      if (!Array.isArray(item?.content)) continue;
      for (const part of item.content)
        if (part?.type === 'text' && typeof part.text === 'string' && part.text) texts.push(part.text);
    }
    return { kind: 'response', texts };
  }
  return null;
}

/** The events of a reply body, in order, up to and with its end. */
export async function* copawEvents(body: ReadableStream<Uint8Array>): AsyncGenerator<CoPawEvent> {
  for await (const lines of readLines(body)) {
    for (const line of lines) {
      const data = eventData(line);
      if (data === null) continue;
      const ev = copawEvent(data);
      if (!ev) continue;
      yield ev;
      if (ev.kind === 'end') return;
    }
  }
}

/** Where a CoPaw turn's reply goes. */
export interface CoPawTurnSink {
  chunk(text: string): void;
  done(fullText: string): void;
  error(message: string): void;
  toolStart(name: unknown, args: unknown): void;
  toolResult(name: unknown, result: unknown): void;
}

/** How one caller's turns differ from another's. */
export interface CoPawTurnOptions {
  /** The error when the answer has no body. */
  noBodyText: string;
  /** The error of a failure that has no text of its own. */
  failureText: string;
  /** A stream that ends with neither an end nor any text: this error, or,
   *  when absent, done with the empty text. */
  endedEmptyText?: string;
  /** The request's stop signal: a failure after it fired ends the turn silently. */
  signal?: AbortSignal;
}

/**
 * One chat turn: `request` makes the POST, its answer is read to the end (or
 * its end event) and handed to `sink`, which gets exactly one of done or
 * error (none after an abort). A completed response repeats the streamed
 * text; its texts count only when nothing streamed before it.
 */
export async function runCopawTurn(request: () => Promise<Response>, sink: CoPawTurnSink, options: CoPawTurnOptions): Promise<void> {
  let full = '';
  try {
    const res = await request();
    if (!res.ok) {
      const answer = await res.text().catch(() => '');
      sink.error(`CoPaw HTTP ${res.status}: ${answer.slice(0, 200)}`);
      return;
    }
    if (!res.body) {
      sink.error(options.noBodyText);
      return;
    }
    let streamed = false;
    const chunk = (text: string) => {
      if (!text) return;
      full += text;
      sink.chunk(text);
    };
    const events = copawEvents(res.body); // reads with getReader()
    for await (const ev of events) {
      switch (ev.kind) {
        case 'text':
          streamed = true;
          chunk(ev.delta);
          break;
        case 'response':
          if (!streamed) for (const text of ev.texts) chunk(text);
          break;
        case 'end':
          sink.done(full);
          return;
        case 'error':
          sink.error(ev.message);
          return;
        case 'toolStart':
          sink.toolStart(ev.name, ev.args);
          break;
        case 'toolResult':
          sink.toolResult(ev.name, ev.result);
          break;
      }
    }
    // The stream ended without an end event.
    if (full || options.endedEmptyText === undefined) sink.done(full);
    else sink.error(options.endedEmptyText);
  } catch (e) {
    if (options.signal?.aborted) return;
    sink.error(errorMessage(e, options.failureText));
  }
}
