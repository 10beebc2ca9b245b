import { describe, expect, it } from 'vitest';
import { httpAddress, httpBase, serviceOrigin } from './serverBase';

// The page turns a WebSocket address into an HTTP one one way: a leading
// "ws" becomes "http"; the server's base then drops a trailing "/ws".
describe('ws to http', () => {
  it.each([
    ['wss://host/ws', 'https://host/ws', 'https://host'],
    ['ws://host:8080/ws', 'http://host:8080/ws', 'http://host:8080'],
    ['wss://host/api/ws', 'https://host/api/ws', 'https://host/api'],
    ['ws://127.0.0.1:18789', 'http://127.0.0.1:18789', 'http://127.0.0.1:18789'],
    ['ws://127.0.0.1:18789//', 'http://127.0.0.1:18789//', 'http://127.0.0.1:18789//'],
    ['https://already', 'https://already', 'https://already'],
  ])('%s', (ws, address, base) => {
    expect(httpAddress(ws)).toBe(address);
    expect(httpBase(ws)).toBe(base);
  });

  it('gives the service origin of a link address', () => {
    expect(serviceOrigin('wss://host:444/ws')).toBe('https://host:444');
    expect(serviceOrigin('not an address')).toBeNull();
  });
});
