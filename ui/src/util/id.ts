/** A fresh identifier: the time in ms in base 36, then 6 random base-36 characters. */
export function newId(now: number = Date.now()): string {
  let rand = '';
  for (let i = 0; i < 6; i++) rand += Math.floor(Math.random() * 36).toString(36);
  return now.toString(36) + rand;
}
