import { useState } from 'react';
import { invoke } from './native/ipc';

// Placeholder view proving the bridge; the real root view replaces it.
export function App() {
  const [status, setStatus] = useState('');
  return (
    <div style={{ padding: 24, fontFamily: 'sans-serif' }}>
      <h1>ORLIX Desktop</h1>
      <button
        id="ping"
        onClick={() =>
          invoke('frontend_log', { msg: 'ping' }).then(
            () => setStatus('ok'),
            (e) => setStatus(String(e)),
          )
        }
      >
        Ping
      </button>
      <span id="status">{status}</span>
    </div>
  );
}
