import { companionDays, maskPhone, sidebarDays, todayDate } from './days';
import { httpBase } from './serverBase';
import { newId } from './id';

const DAY = 86_400_000;

test.each([
  // elapsed, sidebar (floor + 1), today screen (ceil, at least 1)
  [0, 1, 1],
  [1, 1, 1],
  [DAY - 1, 1, 1],
  [DAY, 2, 1],
  [DAY + 1, 2, 2],
  [2.5 * DAY, 3, 3],
  [10 * DAY, 11, 10],
])('day counts after %i ms: sidebar %i, Today %i', (elapsed, side, today) => {
  const created = 1_700_000_000_000;
  expect(sidebarDays(created, created + elapsed)).toBe(side);
  expect(companionDays(created, created + elapsed)).toBe(today);
});

test('no creation time: no companion days', () => {
  expect(companionDays(null)).toBeUndefined();
});

test('today is the UTC date', () => {
  expect(todayDate(Date.UTC(2026, 0, 31, 23, 59))).toBe('2026-01-31');
});

test.each([
  ['13812345678', '138****5678'],
  ['1234567', '123****4567'],
  ['123456', '123456'],
])('mask %s', (phone, shown) => expect(maskPhone(phone)).toBe(shown));

test.each([
  ['wss://a.example/ws', 'https://a.example'],
  ['ws://127.0.0.1:3100/ws', 'http://127.0.0.1:3100'],
  ['ws://h/ws/x', 'http://h/ws/x'],
])('HTTP base of %s', (ws, http) => expect(httpBase(ws)).toBe(http));

test('ids: time in base 36 and 6 random characters', () => {
  const id = newId(1_700_000_000_000);
  expect(id.startsWith((1_700_000_000_000).toString(36))).toBe(true);
  expect(id).toMatch(/^[0-9a-z]+$/);
  expect(id.length).toBe((1_700_000_000_000).toString(36).length + 6);
});
