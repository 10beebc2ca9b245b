// A card that acts when clicked is a button for the keyboard too: a tab stop,
// Enter and Space act as the click does. Keys on a control inside the card
// (an Install button) stay that control's own.
import type { KeyboardEvent } from 'react';

export function activateProps(onActivate: () => void) {
  return {
    role: 'button',
    tabIndex: 0,
    onClick: onActivate,
    onKeyDown: (e: KeyboardEvent<HTMLElement>) => {
      if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
      e.preventDefault();
      onActivate();
    },
  } as const;
}
