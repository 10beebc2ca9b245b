// Escape over a view: the newest dialog closes alone, the view's own Escape
// listener never hears it, and the focus goes back to what opened it.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useState } from 'react';
import { openLayers, useEscapeLayer } from './escapeLayer';

afterEach(cleanup);

function Dialog({ name, onClose }: { name: string; onClose: () => void }) {
  useEscapeLayer(onClose);
  return <input aria-label={name} autoFocus />;
}

function View() {
  const [outer, setOuter] = useState(false);
  const [inner, setInner] = useState(false);
  return (
    <div>
      <button type="button" onClick={() => setOuter(true)}>
        open
      </button>
      {outer && (
        <>
          <Dialog name="outer" onClose={() => setOuter(false)} />
          <button type="button" onClick={() => setInner(true)}>
            ask
          </button>
        </>
      )}
      {inner && <Dialog name="inner" onClose={() => setInner(false)} />}
    </div>
  );
}

test('Escape closes the newest dialog only, then the next; the view behind never hears it; focus returns', () => {
  const behind = vi.fn();
  window.addEventListener('keydown', behind);
  const r = render(<View />);
  const opener = r.getByText('open');
  opener.focus();
  fireEvent.click(opener);
  const ask = r.getByText('ask');
  ask.focus();
  fireEvent.click(ask);
  expect(openLayers()).toBe(2);
  r.getByLabelText('inner').focus();
  act(() => void fireEvent.keyDown(document.activeElement!, { key: 'Escape' }));
  expect(r.queryByLabelText('inner')).toBeNull();
  expect(r.getByLabelText('outer')).toBeTruthy();
  expect(document.activeElement).toBe(ask);
  act(() => void fireEvent.keyDown(document.activeElement!, { key: 'Escape' }));
  expect(r.queryByLabelText('outer')).toBeNull();
  expect(document.activeElement).toBe(opener);
  expect(behind).not.toHaveBeenCalled();
  expect(openLayers()).toBe(0);
  // With no dialog open, Escape reaches the page again.
  act(() => void fireEvent.keyDown(document.body, { key: 'Escape' }));
  expect(behind).toHaveBeenCalledTimes(1);
  window.removeEventListener('keydown', behind);
});

test('Escape that ends an input method composition is left to it', () => {
  const onClose = vi.fn();
  render(<Dialog name="d" onClose={onClose} />);
  act(() => void fireEvent.keyDown(document.body, { key: 'Escape', isComposing: true }));
  expect(onClose).not.toHaveBeenCalled();
});
