import { createStreamSplitter } from './streamBlocks';

// Feeds `text` in pieces of `step` characters and returns the last split.
function feed(text: string, step: number) {
  const s = createStreamSplitter();
  let out = s.split('');
  for (let i = step; i < text.length + step; i += step) out = s.split(text.slice(0, i));
  return out;
}

describe('streamed reply blocks', () => {
  it.each([
    { name: 'paragraphs', text: 'one\n\ntwo\n\nthree\n', closed: ['one\n\n', 'two\n\n'], open: 'three\n' },
    { name: 'a line decides once it is complete', text: 'one\n\ntwo\n\nthree', closed: ['one\n\n'], open: 'two\n\nthree' },
    { name: 'a blank line inside fenced code does not close', text: '```js\na\n\nb\n```\n\nafter\n', closed: ['```js\na\n\nb\n```\n\n'], open: 'after\n' },
    { name: 'tilde fences, and a shorter marker does not end them', text: '~~~~\nx\n~~~\n\ny\n', closed: [], open: '~~~~\nx\n~~~\n\ny\n' },
    { name: 'list items after a blank line stay with their list', text: '- a\n\n- b\n\n  more\n\nend\n', closed: ['- a\n\n- b\n\n  more\n\n'], open: 'end\n' },
    { name: 'ordered items and quotes continue too', text: '1. a\n\n2. b\n\n> q\n\nnext\n', closed: ['1. a\n\n2. b\n\n> q\n\n'], open: 'next\n' },
    { name: 'a block waits for the next line to start', text: 'one\n\n', closed: [], open: 'one\n\n' },
  ])('$name', ({ text, closed, open }) => {
    for (const step of [1, 3, text.length]) {
      const out = feed(text, step);
      expect(out.closed).toEqual(closed);
      expect(out.open).toBe(open);
      expect(out.closed.join('') + out.open).toBe(text);
    }
  });

  it('keeps the closed list as it is while the reply grows, and starts over for a new reply', () => {
    const s = createStreamSplitter();
    const first = s.split('a\n\nb\n\nc\n').closed;
    expect(first).toEqual(['a\n\n', 'b\n\n']);
    expect(s.split('a\n\nb\n\nc\nand more').closed).toBe(first);
    expect(s.split('x\n\ny\n').closed).toEqual(['x\n\n']);
    expect(s.split('').closed).toEqual([]);
  });
});
