import { useT } from '../i18n';
import { REMOTE_FRAME_SANDBOX } from './remoteFrame';

export function CustomerServiceFrame(p: { httpBase: string; onClose: () => void }) {
  const t = useT();
  return (
    <div className="embedded-frame">
      <div className="embedded-frame-header">
        <span className="embedded-frame-title">{t('frames.customerService')}</span>
        <button className="embedded-frame-back" onClick={p.onClose}>
          {t('frames.back')}
        </button>
      </div>
      <iframe className="embedded-frame-body" title="cs" src={`${p.httpBase}/cs`} sandbox={REMOTE_FRAME_SANDBOX} />
    </div>
  );
}
