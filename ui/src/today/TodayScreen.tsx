import { useEffect, useState } from 'react';
import { AssistantAvatar } from '../shared/AssistantAvatar';
import { useSession } from '../stores/session';
import { useT } from '../i18n';
import { serviceJson } from '../service/client';
import { greetingKey, suggestionsFor, weatherSymbol } from './todaySchedule';
import './today.css';
import { logIgnored } from '../link/logger';

export interface Weather {
  available?: boolean;
  city?: string;
  conditionCode?: string;
  condition?: string;
  temperature?: number;
  temperatureMin?: number;
  temperatureMax?: number;
  humidity?: number;
  windSpeed?: number | string;
}

export interface TodayScreenProps {
  companionDays?: number | null;
  onSuggestion: (message: string) => void;
  onJustChat: () => void;
}

function useWeather(serverUrl: string, token: string): Weather | null {
  const [weather, setWeather] = useState<Weather | null>(null);
  useEffect(() => {
    setWeather(null);
    if (!serverUrl || !token) return;
    let alive = true;
    serviceJson(serverUrl, '/api/today-weather', { method: 'GET', token })
      .then((data) => {
        if (alive && data && data.available === true) setWeather(data as Weather);
      })
      .catch(logIgnored('Weather'));
    return () => {
      alive = false;
    };
  }, [serverUrl, token]);
  return weather;
}

export function TodayScreen({ companionDays, onSuggestion, onJustChat }: TodayScreenProps) {
  const t = useT();
  const { serverUrl, authToken } = useSession();
  const weather = useWeather(serverUrl, authToken);
  const hour = new Date().getHours();

  return (
    <div className="today-screen">
      <AssistantAvatar size={64} state="happy" />
      <div className="today-greeting">{t(greetingKey(hour))}</div>
      <div className="today-question">{t('today.question')}</div>
      {typeof companionDays === 'number' && companionDays > 0 && (
        <div className="today-companion">{t('today.companionDays', { days: companionDays })}</div>
      )}
      <div className="today-card">
        {weather && (
          <>
            <div className="today-weather">
              <div className="today-weather-head">
                {weather.city} · {t('today.todayLabel')} {weatherSymbol(weather.conditionCode)}
              </div>
              <div className="today-weather-line">
                {weather.condition}，{weather.temperature}°C
              </div>
              <div className="today-weather-figures">
                <span>
                  {t('today.tempMin')} {weather.temperatureMin}°
                </span>
                <span>
                  {t('today.tempMax')} {weather.temperatureMax}°
                </span>
                <span>
                  {t('today.humidity')} {weather.humidity}%
                </span>
                <span>
                  {t('today.wind')} {weather.windSpeed}
                </span>
              </div>
            </div>
            <div className="today-divider" />
          </>
        )}
        <div className="today-chips">
          {suggestionsFor(hour).map((s) => (
            <button key={s.key} type="button" className="today-chip" onClick={() => onSuggestion(s.message)}>
              {t(s.labelKey)}
            </button>
          ))}
          <button type="button" className="today-chip" onClick={onJustChat}>
            {t('today.justChat')}
          </button>
        </div>
      </div>
    </div>
  );
}
