import { act, fireEvent, render, screen } from '@testing-library/react';
import { TodayScreen } from './TodayScreen';
import { greetingKey, suggestionsFor, weatherSymbol } from './todaySchedule';

vi.mock('../i18n', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../i18n')>()),
  useT: () => (k: string, p?: Record<string, unknown>) => (p ? `${k}:${JSON.stringify(p)}` : k),
}));
vi.mock('../stores/session', () => ({
  useSession: () => ({ serverUrl: 'wss://srv.example/ws', authToken: 'tok', mode: 'builtin', locale: 'en', isLoggedIn: true, userId: 'u', createdAt: null }),
}));
const invokeMock = vi.fn();
vi.mock('../native/ipc', () => ({ invoke: (...a: unknown[]) => invokeMock(...a) }));

beforeEach(() => {
  invokeMock.mockReset();
});
afterEach(() => vi.useRealTimers());

test.each([
  ['05:59', 'today.lateNight', ['tomorrow', 'reminder', 'news']],
  ['06:00', 'today.morning', ['weather', 'news', 'email']],
  ['09:59', 'today.morning', ['weather', 'news', 'email']],
  ['10:00', 'today.morning', ['email', 'reminder', 'weather']],
  ['10:30', 'today.morning', ['email', 'reminder', 'weather']],
  ['11:00', 'today.noon', ['email', 'reminder', 'weather']],
  ['13:59', 'today.noon', ['email', 'reminder', 'weather']],
  ['14:00', 'today.afternoon', ['reminder', 'search', 'email']],
  ['17:59', 'today.afternoon', ['reminder', 'search', 'email']],
  ['18:00', 'today.evening', ['tomorrow', 'reminder', 'news']],
  ['22:59', 'today.evening', ['tomorrow', 'reminder', 'news']],
  ['23:00', 'today.lateNight', ['tomorrow', 'reminder', 'news']],
])('at %s the greeting is %s', (hm, greet, chips) => {
  const h = Number(hm.slice(0, 2));
  expect(greetingKey(h)).toBe(greet);
  expect(suggestionsFor(h).map((s) => s.key)).toEqual(chips);
});

test.each([
  ['Clear', '☀️'],
  ['Rain', '🌧'],
  ['Cloudy', '☁️'],
  ['Snow', '❄️'],
  ['Thunderstorms', '⛈'],
  ['Fog', '🌤'],
  [undefined, '🌤'],
])('weather symbol %s', (code, sym) => expect(weatherSymbol(code)).toBe(sym));

test('rendered at 10:30: chips, the Chinese message sent, just chat', async () => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2026, 2, 10, 10, 30));
  invokeMock.mockResolvedValue('{"available":false}');
  const onSuggestion = vi.fn();
  const onJustChat = vi.fn();
  const { container } = render(<TodayScreen companionDays={3} onSuggestion={onSuggestion} onJustChat={onJustChat} />);
  await act(async () => {});
  expect(container.querySelector('.today-greeting')!.textContent).toBe('today.morning');
  const chips = [...container.querySelectorAll('.today-chip')].map((c) => c.textContent);
  expect(chips).toEqual(['today.suggestEmail', 'today.suggestReminder', 'today.suggestWeather', 'today.justChat']);
  fireEvent.click(screen.getByText('today.suggestWeather'));
  expect(onSuggestion).toHaveBeenCalledWith('今天天气怎么样？');
  fireEvent.click(screen.getByText('today.justChat'));
  expect(onJustChat).toHaveBeenCalled();
  expect(screen.getByText('today.companionDays:{"days":3}')).toBeTruthy();
  expect(container.querySelector('.today-weather')).toBeNull();
  expect(invokeMock).toHaveBeenCalledWith('http_fetch', { url: 'https://srv.example/api/today-weather', method: 'GET', authToken: 'tok' });
});

test.each([
  [{ available: true, city: 'Hangzhou', conditionCode: 'Rain', condition: '小雨', temperature: 18, temperatureMin: 15, temperatureMax: 21, humidity: 80, windSpeed: '3级' }, true],
  [{ available: false, city: 'X' }, false],
  [{ city: 'X' }, false],
  ['not json', false],
])('weather card shows only when available: %j', async (answer, shown) => {
  invokeMock.mockResolvedValue(typeof answer === 'string' ? answer : JSON.stringify(answer));
  const { container } = render(<TodayScreen companionDays={0} onSuggestion={vi.fn()} onJustChat={vi.fn()} />);
  await act(async () => {});
  expect(!!container.querySelector('.today-weather')).toBe(shown);
  expect(container.querySelector('.today-companion')).toBeNull();
  if (shown) {
    expect(container.querySelector('.today-weather')!.textContent).toContain('Hangzhou · today.todayLabel 🌧');
    expect(container.querySelector('.today-weather')!.textContent).toContain('小雨，18°C');
  }
});

test('a failed weather request leaves the card without weather', async () => {
  invokeMock.mockRejectedValue('offline');
  const { container } = render(<TodayScreen onSuggestion={vi.fn()} onJustChat={vi.fn()} />);
  await act(async () => {});
  expect(container.querySelector('.today-weather')).toBeNull();
  expect(container.querySelector('.today-card')).toBeTruthy();
});
