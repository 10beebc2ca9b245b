export interface Suggestion {
  key: string;
  labelKey: string;
  message: string;
}

export const SUGGESTIONS: Record<string, Suggestion> = {
  weather: { key: 'weather', labelKey: 'today.suggestWeather', message: '今天天气怎么样？' },
  news: { key: 'news', labelKey: 'today.suggestNews', message: '帮我看看今天有什么重要新闻' },
  email: { key: 'email', labelKey: 'today.suggestEmail', message: '帮我查看最近的邮件' },
  reminder: { key: 'reminder', labelKey: 'today.suggestReminder', message: '帮我设一个提醒' },
  search: { key: 'search', labelKey: 'today.suggestSearch', message: '帮我搜索一下' },
  tomorrow: { key: 'tomorrow', labelKey: 'today.suggestTomorrow', message: '帮我规划一下明天的安排' },
};

export function greetingKey(hour: number): string {
  if (hour >= 6 && hour <= 10) return 'today.morning';
  if (hour >= 11 && hour <= 13) return 'today.noon';
  if (hour >= 14 && hour <= 17) return 'today.afternoon';
  if (hour >= 18 && hour <= 22) return 'today.evening';
  return 'today.lateNight';
}

export function suggestionsFor(hour: number): Suggestion[] {
  let keys: string[];
  if (hour >= 6 && hour <= 9) keys = ['weather', 'news', 'email'];
  else if (hour >= 10 && hour <= 13) keys = ['email', 'reminder', 'weather'];
  else if (hour >= 14 && hour <= 17) keys = ['reminder', 'search', 'email'];
  else keys = ['tomorrow', 'reminder', 'news'];
  return keys.map((k) => SUGGESTIONS[k]);
}

const SYMBOLS: Record<string, string> = {
  Clear: '☀️',
  Rain: '🌧',
  Cloudy: '☁️',
  Snow: '❄️',
  Thunderstorms: '⛈',
};

export function weatherSymbol(code: unknown): string {
  return (typeof code === 'string' && SYMBOLS[code]) || '🌤';
}
