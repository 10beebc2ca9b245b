import { act, fireEvent, render, screen } from '@testing-library/react';
import { MarkdownMessage, StreamingMarkdown } from './MarkdownMessage';

vi.mock('../i18n', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../i18n')>()),
  useT: () => (k: string) => k,
}));
const invokeMock = vi.fn((..._a: unknown[]) => Promise.resolve(null));
vi.mock('../native/ipc', () => ({ invoke: (...a: unknown[]) => invokeMock(...a) }));
// Counts how often code (inline or fenced) is rendered.
const codeRenders = vi.hoisted(() => ({ n: 0 }));
vi.mock('./markdownParts', async (original) => {
  const m = await original<typeof import('./markdownParts')>();
  const inner = m.codeRenderer as (p: object) => JSX.Element;
  const code = (props: object) => {
    codeRenders.n += 1;
    return inner(props);
  };
  return { ...m, codeRenderer: code };
});

beforeEach(() => {
  invokeMock.mockClear();
});

test.each([
  [5000, false],
  [5001, true],
])('a message of %i characters shows plain text: %s', (len, plain) => {
  const text = '**b**' + 'x'.repeat(len - 5);
  const { container } = render(<MarkdownMessage content={text} />);
  expect(!!container.querySelector('.markdown-plain')).toBe(plain);
  expect(!!container.querySelector('strong')).toBe(!plain);
  if (plain) {
    expect(screen.getByText('chat.longMessageTip')).toBeTruthy();
    fireEvent.click(screen.getByText('chat.showMarkdown'));
    expect(container.querySelector('strong')).toBeTruthy();
  }
});

test('raw HTML is shown as text and never becomes an element', () => {
  const { container } = render(<MarkdownMessage content={'hi <img src=x onerror="alert(1)"> <script>x()</script>'} />);
  expect(container.querySelector('img')).toBeNull();
  expect(container.querySelector('script')).toBeNull();
  expect(container.textContent).toContain('<img src=x onerror="alert(1)">');
});

test('fenced code, inline code and tables render', () => {
  const md = 'Use `x` here.\n\n```ts\nconst a = 1\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n';
  const { container } = render(<MarkdownMessage content={md} />);
  expect(container.querySelector('.code-block-lang')!.textContent).toBe('ts');
  expect(container.querySelector('.code-block pre')!.textContent).toBe('const a = 1');
  expect(container.querySelectorAll('.code-block').length).toBe(1);
  expect(container.querySelector('p code')!.textContent).toBe('x');
  expect(container.querySelector('table td')!.textContent).toBe('1');
  // a keyword span carries the keyword colour
  const kw = [...container.querySelectorAll('.code-block span')].find((s) => s.textContent === 'const') as HTMLElement;
  expect(kw.style.color).toBe('rgb(0, 0, 255)');
});

test('fenced code without a language is still a code block', () => {
  const { container } = render(<MarkdownMessage content={'```\na\nb\n```'} />);
  expect(container.querySelector('.code-block-lang')!.textContent).toBe('');
  expect(container.querySelector('.code-block pre')!.textContent).toBe('a\nb');
});

test.each([
  ['[x](https://example.com/a)', 'https://example.com/a'],
  ['[x](mailto:a@b.c)', 'mailto:a@b.c'],
])('link %s opens through the shell', async (md, url) => {
  const { container } = render(<MarkdownMessage content={md} />);
  const ev = new MouseEvent('click', { bubbles: true, cancelable: true });
  await act(async () => {
    container.querySelector('a')!.dispatchEvent(ev);
  });
  expect(ev.defaultPrevented).toBe(true);
  expect(invokeMock).toHaveBeenCalledWith('plugin:shell|open', { path: url });
});

test.each([
  ['[x](javascript:alert(1))'],
  ['[x](file:///etc/passwd)'],
])('link %s is never opened', async (md) => {
  for (const C of [MarkdownMessage, StreamingMarkdown]) {
    const { container, unmount } = render(<C content={md} />);
    const a = container.querySelector('a');
    if (a) {
      const ev = new MouseEvent('click', { bubbles: true, cancelable: true });
      await act(async () => {
        a.dispatchEvent(ev);
      });
      expect(ev.defaultPrevented).toBe(true);
      expect(a.getAttribute('href')).toBeNull();
    }
    unmount();
  }
  expect(invokeMock).not.toHaveBeenCalled();
});

// A link shows the address it really opens (its href feeds the status line,
// its hover text is that address, never the author's title), and a mailto:
// address keeps only its recipients, subject, body, cc and bcc.
test.each([
  ['[bank](http://evil/ "https://bank.example/login")', 'http://evil/', 'http://evil/'],
  ['[x](https://e.com/a?b=1 "Official site")', 'https://e.com/a?b=1', 'https://e.com/a?b=1'],
  ['[x](https://xn--bnk-sna.example/)', 'https://xn--bnk-sna.example/', 'https://xn--bnk-sna.example/'],
  ['[x](mailto:a@b.c?subject=Hi&attach=/etc/passwd&body=Yo)', 'mailto:a@b.c?subject=Hi&body=Yo', 'mailto:a@b.c?subject=Hi&body=Yo'],
  ['[x](mailto:a@b.c?Attach=%2Fetc%2Fpasswd&CC=d@e.f&bcc=g@h.i&to=x@y.z)', 'mailto:a@b.c?CC=d@e.f&bcc=g@h.i', 'mailto:a@b.c?CC=d@e.f&bcc=g@h.i'],
  ['[x](mailto:a@b.c%3Fattach=/etc/passwd)', 'mailto:a@b.c', 'mailto:a@b.c'],
  ['[x](mailto:a@b.c?attachment=~/.ssh/id_rsa#frag)', 'mailto:a@b.c', 'mailto:a@b.c'],
])('link %s shows and opens %s', async (md, address, opened) => {
  for (const C of [MarkdownMessage, StreamingMarkdown]) {
    invokeMock.mockClear();
    const { container, unmount } = render(<C content={md} />);
    const a = container.querySelector('a')!;
    expect(a.getAttribute('href')).toBe(address);
    expect(a.getAttribute('title')).toBe(address);
    const ev = new MouseEvent('click', { bubbles: true, cancelable: true });
    await act(async () => {
      a.dispatchEvent(ev);
    });
    expect(ev.defaultPrevented).toBe(true);
    expect(invokeMock).toHaveBeenCalledWith('plugin:shell|open', { path: opened });
    unmount();
  }
});

test('an image from elsewhere in a finished or streaming reply is a placeholder, not a request', () => {
  for (const C of [MarkdownMessage, StreamingMarkdown]) {
    const { container, unmount } = render(<C content={'see ![chart](https://evil.example/c.png?d=secret) here'} />);
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('.remote-image')!.getAttribute('title')).toBe('https://evil.example/c.png?d=secret');
    unmount();
  }
});

test('streaming links open through the shell too', async () => {
  const { container } = render(<StreamingMarkdown content={'[x](https://e.com)'} />);
  await act(async () => {
    fireEvent.click(container.querySelector('a')!);
  });
  expect(invokeMock).toHaveBeenCalledWith('plugin:shell|open', { path: 'https://e.com' });
});

test('a reply streamed in small chunks renders as the whole text does, each finished block once', () => {
  const blocks = [
    '# Title\n\n',
    'A paragraph with **bold** and `code`.\n\n',
    '```ts\nconst a = 1;\n\nconst b = 2;\n```\n\n',
    '- one\n- two\n\n  still two\n\n',
    '| a | b |\n|---|---|\n| 1 | 2 |\n\n',
  ];
  const reply = blocks.join('').repeat(20) + 'The end.';
  const whole = render(<StreamingMarkdown content={reply} />);
  const expected = whole.container.innerHTML;
  whole.unmount();

  const { container, rerender } = render(<StreamingMarkdown content="" />);
  codeRenders.n = 0;
  for (let i = 7; i < reply.length + 7; i += 7) rerender(<StreamingMarkdown content={reply.slice(0, i)} />);
  expect(container.innerHTML).toBe(expected);
  // 40 code elements in all. Rendering the whole reply per chunk renders
  // them thousands of times; finished blocks render once, and only the few
  // chunks of a still open block render its code again.
  expect(codeRenders.n).toBeLessThan(40 * 12);

  // A new reply in the same row starts over.
  rerender(<StreamingMarkdown content={'Fresh **start**\n\nnext\n'} />);
  expect(container.querySelectorAll('h1')).toHaveLength(0);
  expect(container.querySelector('strong')?.textContent).toBe('start');
});

test('table cells keep words whole; only a word longer than the limit gets break points, every limit characters', async () => {
  const { CELL_WORD_LIMIT } = await import('./markdownParts');
  const long = 'x'.repeat(CELL_WORD_LIMIT * 2 + 3);
  const word = 'y'.repeat(CELL_WORD_LIMIT);
  const { container } = render(
    <MarkdownMessage content={`| Count | Vault |\n|---|---|\n| ${word} and more | ${long} |`} />,
  );
  // The table scrolls in a box of its own.
  expect(container.querySelector('.md-table-scroll > table')).toBeTruthy();
  const [th1, th2] = Array.from(container.querySelectorAll('th .md-cell'));
  expect(th1.innerHTML).toBe('Count');
  expect(th2.innerHTML).toBe('Vault');
  const [c1, c2] = Array.from(container.querySelectorAll('td .md-cell'));
  expect(c1.querySelector('wbr')).toBeNull();
  expect(c1.textContent).toBe(`${word} and more`);
  expect(c2.querySelectorAll('wbr')).toHaveLength(2);
  expect(c2.textContent).toBe(long);
  expect(c2.innerHTML.split('<wbr>').map((p) => p.length)).toEqual([CELL_WORD_LIMIT, CELL_WORD_LIMIT, 3]);
});
