// The changelog dialog: a newer version ("pre") or what is new ("post").
import type { ChangelogEntry } from '../stores/changelogStore';
import { useEscapeLayer } from '../dialogs/escapeLayer';
import '../styles/update-dialogs.css';

export interface ChangelogDialogProps {
  mode: 'pre' | 'post';
  entry: ChangelogEntry;
  lang: 'zh' | 'en';
  busy?: boolean;
  onPrimary: () => void;
  onSecondary: () => void;
  onOutsideClick: () => void;
}

const TEXTS = {
  pre: { zh: ['欧霖有新版本啦', '立即更新', '稍后'], en: ['New Version Available', 'Update Now', 'Later'] },
  post: {
    zh: ['欧霖升级了，看看新功能', '我知道了', '查看完整日志'],
    en: ["What's New in This Version", 'Got It', 'View Full Changelog'],
  },
};

export function ChangelogDialog({ mode, entry, lang, busy, onPrimary, onSecondary, onOutsideClick }: ChangelogDialogProps) {
  const [title, primary, secondary] = TEXTS[mode][lang];
  // Escape is a click outside: it closes the dialog unless the update is required.
  useEscapeLayer(onOutsideClick);
  const forced = entry.force_update === true;
  const items = entry.changelog?.[lang] ?? [];
  const message = entry.tarvel_message?.[lang];
  return (
    <div
      className="changelog-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget) onOutsideClick();
      }}
    >
      <div className="changelog-dialog" role="dialog" aria-label={title}>
        <div className="changelog-head">
          <img
            src="/avatar/happy.jpg"
            alt=""
            width={48}
            height={48}
            onError={(e) => ((e.target as HTMLImageElement).style.display = 'none')}
          />
          <div>
            <div className="changelog-title">{title}</div>
            <div className="changelog-version">
              {'v' + entry.version}
              {forced && (
                <span className="changelog-force-badge">
                  {lang === 'zh' ? '建议立即更新' : 'Update Required'}
                </span>
              )}
            </div>
          </div>
        </div>
        {message && (
          <div className="changelog-tarvel-quote">
            <span className="changelog-tarvel-icon">
              💬
            </span>
            {message}
          </div>
        )}
        <ul className="changelog-items">
          {items.map((it, i) => {
            const itemTitle = typeof it === 'string' ? it : it.title;
            const detail = typeof it === 'string' ? undefined : it.detail;
            return (
              <li key={i}>
                <span className="changelog-bullet">·</span>
                {itemTitle}
                {detail && <div className="changelog-detail">{detail}</div>}
              </li>
            );
          })}
        </ul>
        <div className="changelog-actions">
          <button className="changelog-btn-primary" disabled={busy} onClick={onPrimary}>
            {primary}
          </button>
          {!forced && (
            <button className="changelog-btn-text" disabled={busy} onClick={onSecondary}>
              {secondary}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
