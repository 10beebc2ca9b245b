// Placeholder settings panel; the full one replaces it.
import type { SettingsPanelProps } from '../props';
import { useT } from '../../i18n';
import { useAuthStore } from '../../stores/authStore';

export function SettingsPanel(props: SettingsPanelProps) {
  const t = useT();
  const logout = useAuthStore((s) => s.logout);
  return (
    <div className="settings-panel">
      <h2>{t('settings.title')}</h2>
      <button onClick={logout}>{t('settings.logout')}</button>
      <button onClick={props.onClose}>{t('chat.backToChat')}</button>
    </div>
  );
}
