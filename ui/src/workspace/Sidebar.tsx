import { useT } from '../i18n';
import { maskPhone, sidebarDays } from '../util/days';
import { useChangelogStore } from '../stores/changelogStore';
import { MemoryIcon, SettingsIcon, SkillsIcon } from '../shared/icons';

export interface SidebarProps {
  connected: boolean;
  connecting: boolean;
  isLoggedIn: boolean;
  phone: string;
  createdAt: number | null;
  onClearChat: () => void;
  onOpenSkills: () => void;
  onOpenMemory: () => void;
  onOpenSettings: () => void;
}

export function Sidebar(p: SidebarProps) {
  const t = useT();
  const hasUnseen = useChangelogStore((s) => s.hasUnseen);
  const dot = p.connected ? 'connected' : p.connecting ? 'connecting' : 'disconnected';
  return (
    <aside className="sidebar">
      <div className="sidebar-header">
        <div className="sidebar-title-row">
          <h1 className="app-title">{t('sidebar.appName')}</h1>
          <span className={`status-dot ${dot}`} data-testid="status-dot" />
        </div>
        {p.createdAt != null && (
          <div className="sidebar-days">{t('sidebar.companionDays', { days: sidebarDays(p.createdAt) })}</div>
        )}
      </div>
      <button className="btn-new-chat" onClick={p.onClearChat}>
        {t('sidebar.clearChat')}
      </button>
      <div className="sidebar-spacer" />
      <div className="sidebar-footer">
        <div className="sidebar-footer-grid">
          <button className="footer-btn" onClick={p.onOpenSkills}>
            <span className="footer-icon">
              <SkillsIcon />
            </span>
            <span className="footer-label">{t('sidebar.skills')}</span>
          </button>
          <button className="footer-btn" onClick={p.onOpenMemory}>
            <span className="footer-icon">
              <MemoryIcon />
            </span>
            <span className="footer-label">{t('memory.title')}</span>
          </button>
          <button className="footer-btn" onClick={p.onOpenSettings}>
            <span className="footer-icon">
              <SettingsIcon />
            </span>
            <span className="footer-label">{t('sidebar.settings')}</span>
            {hasUnseen && <span className="changelog-red-dot" />}
          </button>
        </div>
        <div className="sidebar-user-status">{p.isLoggedIn ? maskPhone(p.phone) : t('sidebar.notLoggedIn')}</div>
      </div>
    </aside>
  );
}
