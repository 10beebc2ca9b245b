import { BACKTEST_URL } from '../config';
import { useT } from '../i18n';
import { REMOTE_FRAME_SANDBOX } from './remoteFrame';

export function backtestUrl(token: string, serverUrl: string, base: string = BACKTEST_URL): string {
  const sep = base.includes('?') ? '&' : '?';
  return `${base}${sep}embedded=true&token=${encodeURIComponent(token)}&wsUrl=${encodeURIComponent(serverUrl)}`;
}

export function BacktestFrame(p: { token: string; serverUrl: string; onClose: () => void }) {
  const t = useT();
  return (
    <div className="embedded-frame">
      <div className="embedded-frame-header">
        <span className="embedded-frame-title">{'📈 ' + t('frames.backtest')}</span>
        <button className="embedded-frame-back" onClick={p.onClose}>
          {t('frames.backToChat')}
        </button>
      </div>
      <iframe
        className="embedded-frame-body"
        title="backtest"
        src={backtestUrl(p.token, p.serverUrl)}
        allow="clipboard-write"
        sandbox={REMOTE_FRAME_SANDBOX}
      />
    </div>
  );
}
