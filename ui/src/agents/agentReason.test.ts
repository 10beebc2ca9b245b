import { describe, expect, it } from 'vitest';
import { controlUiAddress } from './agentReason';

// A gateway's Control UI is its link address as HTTP, ending in one slash.
describe('controlUiAddress', () => {
  it.each([
    ['wss://host/ws', 'https://host/ws/'],
    ['ws://host:8080/ws', 'http://host:8080/ws/'],
    ['ws://127.0.0.1:18789', 'http://127.0.0.1:18789/'],
    ['ws://127.0.0.1:18789//', 'http://127.0.0.1:18789/'],
    ['https://already', 'https://already/'],
  ])('%s', (ws, controlUi) => {
    expect(controlUiAddress(ws)).toBe(controlUi);
  });
});
