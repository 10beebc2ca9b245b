// The server link's side of the service: `connect` is accepted, and a
// `chat.send` is answered with its reply streamed as chat.chunk frames
// followed by chat.done.
export function register(service) {
  service.onMessage('connect', (frame, session) => {
    session.data.deviceId = frame.payload?.deviceId;
    session.send('connected', { sessionId: `session-${Date.now()}`, skills: ['web-search'] });
  });
  service.onMessage('chat.send', (frame, session) => {
    const words = `You said: ${frame.payload?.content ?? ''}`.split(' ');
    for (const w of words) session.send('chat.chunk', { delta: `${w} ` });
    session.send('chat.done', { fullContent: `${words.join(' ')} `, skillsInvoked: [], attachments: [] });
  });
}
