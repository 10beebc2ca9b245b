#!/usr/bin/env node
// Starts the fake service on its own so the app can be tried locally:
//   node tests/fake-service/main.mjs [--port 8787] [--host 127.0.0.1]
// (--port 0: a free port; the first line printed names it).
import { startFakeService } from './service.mjs';
import { addPageBehaviour, PAGE_USER } from '../e2e/lib/page_service.mjs';

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 && args[i + 1] ? args[i + 1] : dflt;
};
const port = Number(opt('port', 8787));
let service;
try {
  service = await startFakeService({ port, host: opt('host', '127.0.0.1') });
} catch (e) {
  // A port someone else holds: say so instead of a stack trace (--port 0
  // takes a free one).
  console.error(`fake service: cannot listen on port ${port}: ${e.message}`);
  process.exit(1);
}
// What the page needs to sign in and chat: health probe, sign-in, streamed replies.
addPageBehaviour(service);
console.log(`fake service: HTTP ${service.httpUrl}  WebSocket ${service.wsUrl}/ws`);
console.log(`sign in with any phone number and the password ${PAGE_USER.password}`);
service.onFrame(({ frame }) => console.log(`<- ${frame.type}`));
const stop = async () => {
  await service.close();
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
