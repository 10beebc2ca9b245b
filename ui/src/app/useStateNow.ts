// State that callbacks outliving a render read as it is now: the setter
// updates a ref at once and the state for the next render.
import { useCallback, useRef, useState } from 'react';

export type Update<T> = T | ((prev: T) => T);

export function useStateNow<T>(initial: T): [T, (next: Update<T>) => void, () => T] {
  const [value, setValue] = useState(initial);
  const ref = useRef(initial);
  const set = useCallback((next: Update<T>) => {
    const v = typeof next === 'function' ? (next as (prev: T) => T)(ref.current) : next;
    ref.current = v;
    setValue(v);
  }, []);
  const now = useCallback(() => ref.current, []);
  return [value, set, now];
}
