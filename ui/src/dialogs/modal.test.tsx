// A modal dialog holds the keyboard: focus moves in, Tab and Shift+Tab wrap
// inside it, the page behind is inert, a question over it takes over, and
// the focus goes back to the opener when it closes.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useState } from 'react';
import { openModals, useModal } from './modal';

afterEach(cleanup);

function Dialog({ name, onClose, children }: { name: string; onClose: () => void; children?: React.ReactNode }) {
  const ref = useModal(onClose);
  return (
    <div ref={ref} role="dialog" aria-label={name}>
      <input aria-label={`${name} field`} />
      <button type="button" onClick={onClose}>
        {`${name} close`}
      </button>
      {children}
    </div>
  );
}

function Page() {
  const [outer, setOuter] = useState(false);
  const [inner, setInner] = useState(false);
  const [cleared, setCleared] = useState(0);
  return (
    <div>
      <div className="sidebar">
        <button type="button" onClick={() => setCleared((n) => n + 1)}>
          clear
        </button>
        <span data-testid="cleared">{cleared}</span>
      </div>
      <button type="button" onClick={() => setOuter(true)}>
        open
      </button>
      {outer && (
        <Dialog name="outer" onClose={() => setOuter(false)}>
          <button type="button" onClick={() => setInner(true)}>
            ask
          </button>
        </Dialog>
      )}
      {inner && <Dialog name="inner" onClose={() => setInner(false)} />}
    </div>
  );
}

const tab = (shift = false) => fireEvent.keyDown(document.activeElement ?? window, { key: 'Tab', shiftKey: shift });

test('focus moves to the first field, Tab and Shift+Tab wrap inside, the page behind is inert; close returns focus', () => {
  const r = render(<Page />);
  const opener = r.getByText('open');
  opener.focus();
  fireEvent.click(opener);
  expect(openModals()).toBe(1);
  expect(document.activeElement).toBe(r.getByLabelText('outer field'));
  const seen: string[] = [];
  for (let i = 0; i < 4; i++) {
    tab();
    seen.push((document.activeElement as HTMLElement).getAttribute('aria-label') ?? document.activeElement!.textContent!);
  }
  expect(seen).toEqual(['outer close', 'ask', 'outer field', 'outer close']);
  tab(true);
  expect(document.activeElement).toBe(r.getByLabelText('outer field'));
  tab(true);
  expect(document.activeElement).toBe(r.getByText('ask'));
  // Everything outside is inert and hidden from assistive technology.
  const sidebar = r.container.querySelector('.sidebar')!;
  expect(sidebar.hasAttribute('inert')).toBe(true);
  expect(sidebar.getAttribute('aria-hidden')).toBe('true');
  expect(opener.hasAttribute('inert')).toBe(true);
  // Focus put behind it by some script comes back into the dialog.
  act(() => r.getByText('clear').focus());
  expect(r.getByRole('dialog').contains(document.activeElement)).toBe(true);

  fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
  expect(openModals()).toBe(0);
  expect(sidebar.hasAttribute('inert')).toBe(false);
  expect(opener.hasAttribute('inert')).toBe(false);
  expect(document.activeElement).toBe(opener);
});

test('a dialog over a dialog takes the keyboard; closing it gives it back to the first', () => {
  const r = render(<Page />);
  fireEvent.click(r.getByText('open'));
  const ask = r.getByText('ask');
  ask.focus();
  fireEvent.click(ask);
  expect(openModals()).toBe(2);
  const outer = r.getByLabelText('outer field').closest('[role=dialog]')!;
  expect(outer.hasAttribute('inert')).toBe(true);
  expect(document.activeElement).toBe(r.getByLabelText('inner field'));
  tab();
  tab();
  expect(document.activeElement).toBe(r.getByLabelText('inner field'));
  fireEvent.click(r.getByText('inner close'));
  expect(openModals()).toBe(1);
  expect(outer.hasAttribute('inert')).toBe(false);
  expect(document.activeElement).toBe(ask);
});

test('a notice closed over a dialog whose button went away gives the focus back to that dialog, not the page body', async () => {
  const { DialogHost } = await import('./DialogHost');
  const { showNotice } = await import('./appDialogs');
  function Busy() {
    const [busy, setBusy] = useState(false);
    return (
      <Dialog name="changelog" onClose={() => {}}>
        {!busy && (
          <button
            type="button"
            onClick={() => {
              // The button goes (a busy update), then a failure is told.
              setBusy(true);
              void showNotice('update failed');
            }}
          >
            update
          </button>
        )}
      </Dialog>
    );
  }
  const { getByText } = render(
    <>
      <Busy />
      <DialogHost />
    </>,
  );
  const update = getByText('update');
  update.focus();
  await act(async () => void fireEvent.click(update));
  expect(document.querySelector('.app-dialog')).toBeTruthy();
  await act(async () => void fireEvent.keyDown(document.activeElement!, { key: 'Enter' }));
  await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
  expect(document.querySelector('.app-dialog')).toBeNull();
  expect(document.activeElement?.closest('[aria-label="changelog"]')).toBeTruthy();
});
