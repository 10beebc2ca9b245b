// Words longer than the web engine can break are cut into pieces that wrap;
// the text itself stays as it was.
import { render } from '@testing-library/react';
import { BreakableText, TEXT_PIECE } from './BreakableText';

test.each([
  ['short text', 'hello world', 0],
  ['one piece exactly', 'x'.repeat(TEXT_PIECE), 0],
  ['100,000 characters without a space', 'X'.repeat(100_000), 9],
  ['a long run after words', 'a b ' + 'Y'.repeat(25_000), 2],
])('%s', (_, text, breaks) => {
  const { container } = render(<div>{<BreakableText text={text} />}</div>);
  expect(container.textContent).toBe(text);
  expect(container.querySelectorAll('wbr')).toHaveLength(breaks);
});
