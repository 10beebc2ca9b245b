// Placeholder memory view; the full one replaces it.
import type { MemoryViewProps } from '../props';
import { useT } from '../../i18n';

export function MemoryView(props: MemoryViewProps) {
  const t = useT();
  return (
    <div className="memory-view">
      <h2>{t('memory.title')}</h2>
      <button onClick={props.onClose}>{t('chat.backToChat')}</button>
    </div>
  );
}
