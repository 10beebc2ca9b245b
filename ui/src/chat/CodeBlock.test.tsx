import { act, fireEvent, render, screen } from '@testing-library/react';
import { CodeBlock } from './CodeBlock';

vi.mock('../i18n', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../i18n')>()),
  useT: () => (k: string) => k,
}));

test('copy shows the copied text for 1.5 s', async () => {
  vi.useFakeTimers();
  const writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  render(<CodeBlock code="let a = 1" language="JS" />);
  expect(screen.getByText('js')).toBeTruthy();
  await act(async () => {
    fireEvent.click(screen.getByText('chat.copy'));
  });
  expect(writeText).toHaveBeenCalledWith('let a = 1');
  expect(screen.getByText('chat.copied')).toBeTruthy();
  act(() => {
    vi.advanceTimersByTime(1500);
  });
  expect(screen.getByText('chat.copy')).toBeTruthy();
  vi.useRealTimers();
});

test.each([
  [3000, true],
  [3001, false],
])('code of %i characters coloured: %s', (len, coloured) => {
  const code = 'let ' + 'x'.repeat(len - 4);
  const { container } = render(<CodeBlock code={code} language="js" />);
  expect(container.querySelectorAll('pre span').length > 0).toBe(coloured);
  expect(container.querySelector('pre')!.textContent).toBe(code);
});
