// The one reader of CoPaw's reply stream: the event-stream line rule and
// every event kind the client and the bridge act on.
import { copawEvent, copawEvents, eventData } from './copawEvents';

test.each([
  ['data: x', 'x'],
  ['data:x', 'x'],
  ['data:  x', 'x'],
  ['data: [DONE]\r', '[DONE]'],
  ['data:', ''],
  ['event: message', null],
  [': comment', null],
  ['', null],
  [' data: x', null],
])('line %j carries %j', (line, data) => {
  expect(eventData(line)).toBe(data);
});

test.each([
  ['[DONE]', { kind: 'end' }],
  ['{"type":"RUN_FINISHED"}', { kind: 'end' }],
  ['{"type":"TEXT_MESSAGE_CONTENT","delta":"a"}', { kind: 'text', delta: 'a' }],
  ['{"type":"TEXT_MESSAGE_CONTENT","delta":1}', null],
  ['{"object":"content","delta":true,"text":"b"}', { kind: 'text', delta: 'b' }],
  ['{"object":"content","delta":false,"text":"b"}', null],
  ['{"type":"RUN_ERROR","message":"boom"}', { kind: 'error', message: 'boom' }],
  ['{"type":"RUN_ERROR"}', { kind: 'error', message: 'CoPaw run error' }],
  ['{"type":"TOOL_CALL_START","toolCallName":"t","args":1}', { kind: 'toolStart', name: 't', args: 1 }],
  ['{"type":"TOOL_CALL_START","tool_call_name":"g"}', { kind: 'toolStart', name: 'g', args: undefined }],
  ['{"type":"TOOL_CALL_END","name":"n","result":2}', { kind: 'toolResult', name: 'n', result: 2 }],
  ['{"type":"TOOL_CALL_RESULT"}', { kind: 'toolResult', name: 'unknown', result: undefined }],
  [
    JSON.stringify({ object: 'response', status: 'completed', output: [{ content: [{ type: 'text', text: 'A' }, { type: 'image' }] }, {}, { content: [{ type: 'text', text: 'B' }] }] }),
    { kind: 'response', texts: ['A', 'B'] },
  ],
  ['{"object":"response","status":"in_progress","output":[]}', null],
  ['not json', null],
  ['null', null],
  ['{"type":"OTHER"}', null],
])('payload %s', (data, event) => {
  expect(copawEvent(data)).toEqual(event);
});

function body(text: string): ReadableStream<Uint8Array> {
  const bytes = new TextEncoder().encode(text);
  return new ReadableStream({
    start(c) {
      c.enqueue(bytes);
      c.close();
    },
  });
}

test('the events of a body stop at its end; other lines are passed over', async () => {
  const seen: unknown[] = [];
  const stream = 'event: x\ndata:{"type":"TEXT_MESSAGE_CONTENT","delta":"a"}\n\ndata: [DONE]\ndata: {"type":"TEXT_MESSAGE_CONTENT","delta":"late"}\n';
  for await (const ev of copawEvents(body(stream))) seen.push(ev);
  expect(seen).toEqual([{ kind: 'text', delta: 'a' }, { kind: 'end' }]);
});
