// Placeholder Today screen; the full one (greeting, weather, chips) replaces it.
import type { TodayScreenProps } from '../props';
import { useT } from '../../i18n';

export function TodayScreen(props: TodayScreenProps) {
  const t = useT();
  return (
    <div className="today-screen">
      <div className="today-greeting">{t('today.question')}</div>
      {props.companionDays !== undefined && (
        <div className="today-days">{t('today.companionDays', { days: props.companionDays })}</div>
      )}
      <div className="today-chips">
        <button className="today-chip" onClick={() => props.onSuggestion('今天天气怎么样？')}>
          {t('today.suggestWeather')}
        </button>
        <button className="today-chip" onClick={props.onJustChat}>
          {t('today.justChat')}
        </button>
      </div>
    </div>
  );
}
