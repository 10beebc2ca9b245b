// Says, once, that a message could not be kept in local storage: it stays on
// screen for now but will not be there after a restart.
import { useT } from '../i18n';
import './storage-notice.css';

export function StorageNotice({ onClose }: { onClose: () => void }) {
  const t = useT();
  return (
    <div className="storage-notice" role="alert" data-testid="storage-notice">
      <span>{t('chat.notStored')}</span>
      <button type="button" className="storage-notice-close" title={t('appUpdate.errorClose')} onClick={onClose}>
        ×
      </button>
    </div>
  );
}
