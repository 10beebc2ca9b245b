// Who waits for the native link to the service to come up: the native side
// learns the service's origin from the link, and fetches the service's
// images only from then on.
const waiting = new Set<() => void>();

/** Calls `fn` once, when the link next connects; returns a way to stop waiting. */
export function whenServiceLinked(fn: () => void): () => void {
  waiting.add(fn);
  return () => void waiting.delete(fn);
}

/** The link connected: everyone waiting is told, once. */
export function serviceLinked(): void {
  const told = [...waiting];
  waiting.clear();
  for (const fn of told) fn();
}
