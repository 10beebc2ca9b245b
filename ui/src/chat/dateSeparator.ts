const pad = (n: number) => String(n).padStart(2, '0');

/** Local calendar date as YYYY-MM-DD. */
export function localDateKey(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** Label of the separator before a message: today, yesterday, or the date. */
export function separatorLabel(ms: number, now: number, t: (k: string) => string): string {
  const key = localDateKey(ms);
  if (key === localDateKey(now)) return t('chat.today');
  const y = new Date(now);
  y.setDate(y.getDate() - 1);
  if (key === localDateKey(y.getTime())) return t('chat.yesterday');
  return key;
}

/** Whether message i starts a new local day in the list. */
export function needsSeparator(timestamps: number[], i: number): boolean {
  return i === 0 || localDateKey(timestamps[i]) !== localDateKey(timestamps[i - 1]);
}
