import { describe, expect, it } from 'vitest';
import { plainPieces } from './plainPieces';

describe('plainPieces', () => {
  it.each([
    ['short text stays whole', 'abc\ndef', 10, ['abc\ndef']],
    ['cuts just after the first line break past the size', 'aaaa\nbb\ncccc\nd', 4, ['aaaa\n', 'bb\ncccc\n', 'd']],
    ['a long line stays whole', 'x'.repeat(20) + '\ny', 4, ['x'.repeat(20) + '\n', 'y']],
    ['no line break at all', 'x'.repeat(20), 4, ['x'.repeat(20)]],
    ['a trailing line break stays with the last piece', 'aaaa\nbbbb\n', 4, ['aaaa\n', 'bbbb\n']],
    ['empty lines and surrogate pairs are kept', '😀😀\n\n\n😀😀😀\n', 3, ['😀😀\n', '\n\n😀😀😀\n']],
    ['empty text', '', 4, ['']],
  ])('%s', (_name, text, size, want) => {
    const pieces = plainPieces(text, size);
    expect(pieces).toEqual(want);
    expect(pieces.join('')).toBe(text);
  });
});
