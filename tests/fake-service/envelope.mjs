// Frames on the link: {id, type, timestamp, payload}; a pong has no payload.
import { randomUUID } from 'node:crypto';

export function envelope(type, payload) {
  const frame = { id: randomUUID(), type, timestamp: Date.now() };
  if (payload !== undefined) frame.payload = payload;
  return frame;
}
