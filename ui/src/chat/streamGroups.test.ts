import { NO_GROUPING, regroup, startsWithParagraph } from './MarkdownMessage';

// Runs of finished blocks that may skip layout off screen lay out on their
// own, so a run may only start where the top margin is zero: a paragraph.
describe('runs of finished blocks', () => {
  it.each([
    ['Plain words.\n\n', true],
    ['中文段落\n\n', true],
    ['Words\nthen more\n\n', true],
    ['# Heading\n\n', false],
    ['Title\n=====\n\n', false],
    ['Title\n---\n\n', false],
    ['a | b\n--|--\n1 | 2\n\n', false],
    ['a | b\n| --- | --- |\n\n', false],
    ['```js\nx\n```\n\n', false],
    ['| a |\n|---|\n\n', false],
    ['![pic](x.png)\n\n', false],
    ['<div>x</div>\n\n', false],
    ['1. item\n\n', false],
  ])('%j starts with a paragraph: %s', (block, expected) => {
    expect(startsWithParagraph(block)).toBe(expected);
  });

  const reply = (n: number) =>
    Array.from({ length: n }, (_, i) => (i % 3 === 0 ? `Para ${i}\n\n` : i % 3 === 1 ? `## H${i}\n\n` : `- item ${i}\n\n`));

  it('grows the newest run as blocks finish and starts a new one only at a paragraph', () => {
    const blocks = reply(100);
    let g = NO_GROUPING;
    const seen = new Map<number, readonly string[]>();
    for (let n = 1; n <= blocks.length; n++) {
      g = regroup(g, 1, blocks.slice(0, n));
      // Every run but the newest keeps its array once the next has started.
      g.groups.slice(0, -1).forEach((run, k) => {
        if (seen.has(k)) expect(run).toBe(seen.get(k));
        seen.set(k, run);
      });
    }
    expect(g.groups.flat()).toEqual(blocks);
    expect(g.groups.length).toBeGreaterThan(1);
    for (const run of g.groups.slice(1)) expect(startsWithParagraph(run[0])).toBe(true);
    for (const run of g.groups.slice(0, -1)) expect(run.length).toBeGreaterThanOrEqual(32);
    // The same list at once gives the same runs.
    expect(regroup(NO_GROUPING, 1, blocks).groups).toEqual(g.groups);
  });

  it('starts over for a new reply and keeps everything in one run without paragraphs', () => {
    const lists = Array.from({ length: 80 }, (_, i) => `- item ${i}\n\n`);
    const g = regroup(regroup(NO_GROUPING, 1, reply(100)), 2, lists);
    expect(g.groups).toEqual([lists]);
  });
});
