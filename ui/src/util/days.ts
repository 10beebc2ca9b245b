const DAY_MS = 86_400_000;

/** Today's date: the UTC date of now as YYYY-MM-DD. */
export function todayDate(now: number = Date.now()): string {
  return new Date(now).toISOString().slice(0, 10);
}

/** The sidebar's count: whole days since creation, rounded down, plus one. */
export function sidebarDays(createdAt: number, now: number = Date.now()): number {
  return Math.floor((now - createdAt) / DAY_MS) + 1;
}

/** The Today screen's companion days: days since creation rounded up, at least 1. */
export function companionDays(createdAt: number | null | undefined, now: number = Date.now()): number | undefined {
  if (createdAt == null) return undefined;
  return Math.max(1, Math.ceil((now - createdAt) / DAY_MS));
}

/** A phone number shown as its first 3 characters, "****" and its last 4 (when it has at least 7). */
export function maskPhone(phone: string): string {
  return phone.length >= 7 ? phone.slice(0, 3) + '****' + phone.slice(-4) : phone;
}
