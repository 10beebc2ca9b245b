// Reads a streamed HTTP body as UTF-8 lines (split at line feeds; a partial
// last line waits for more; a multi-byte character split across chunks is
// joined correctly).
export async function* readLines(body: ReadableStream<Uint8Array>): AsyncGenerator<string[]> {
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  let rest = '';
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      rest += decoder.decode(value, { stream: true });
      const parts = rest.split('\n');
      rest = parts.pop() ?? '';
      if (parts.length) yield parts;
    }
    rest += decoder.decode();
    if (rest) yield [rest];
  } finally {
    try {
      reader.releaseLock();
    } catch {
      /* ignore */
    }
  }
}
