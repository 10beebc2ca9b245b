/** About how many characters one piece of a long plain-text message holds. */
export const PLAIN_PIECE_CHARS = 4000;

/**
 * Cuts a long text into pieces of at least `size` characters, each ending
 * just after a line break (the last takes the rest), so the pieces laid out
 * one under another read exactly as the whole. A line longer than `size`
 * stays whole. Joined, the pieces give back the text.
 */
export function plainPieces(text: string, size = PLAIN_PIECE_CHARS): string[] {
  const pieces: string[] = [];
  let start = 0;
  while (text.length - start > size) {
    const cut = text.indexOf('\n', start + size - 1);
    if (cut < 0 || cut === text.length - 1) break;
    pieces.push(text.slice(start, cut + 1));
    start = cut + 1;
  }
  pieces.push(text.slice(start));
  return pieces;
}
