// Local storage with a browser-like quota for tests: a write that would take
// the origin's characters (keys and values) above `limit` is refused the way
// the web view refuses it.
export const STORE_CHARS = 5_242_880;

export function limitStorage(limit = STORE_CHARS) {
  const real = Storage.prototype.setItem;
  return vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
    let total = key.length + String(value).length;
    for (let i = 0; i < this.length; i++) {
      const k = this.key(i)!;
      if (k !== key) total += k.length + (this.getItem(k) ?? '').length;
    }
    if (total > limit) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    real.call(this, key, value);
  });
}
