// The changelog dialog: a newer version ("pre") or what is new ("post").
import type { ChangelogEntry } from '../stores/changelogStore';
import { useEscapeLayer } from '../dialogs/escapeLayer';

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
        <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginBottom: 12 }}>
          <img
            src="/avatar/happy.jpg"
            alt=""
            width={48}
            height={48}
            style={{ borderRadius: '50%' }}
            onError={(e) => ((e.target as HTMLImageElement).style.display = 'none')}
          />
          <div>
            <div style={{ fontSize: 17, fontWeight: 600 }}>{title}</div>
            <div style={{ fontSize: 13, color: '#888' }}>
              {'v' + entry.version}
              {forced && (
                <span className="changelog-force-badge" style={{ marginLeft: 8, color: '#fff', background: '#E8845A', borderRadius: 8, padding: '1px 8px', fontSize: 12 }}>
                  {lang === 'zh' ? '建议立即更新' : 'Update Required'}
                </span>
              )}
            </div>
          </div>
        </div>
        {message && (
          <div className="changelog-tarvel-quote" style={{ background: '#fff3e8', borderRadius: 10, padding: '8px 12px', marginBottom: 12 }}>
            <span className="changelog-tarvel-icon" style={{ marginRight: 6 }}>
              💬
            </span>
            {message}
          </div>
        )}
        <ul style={{ listStyle: 'none', padding: 0, margin: '0 0 16px' }}>
          {items.map((it, i) => {
            const itemTitle = typeof it === 'string' ? it : it.title;
            const detail = typeof it === 'string' ? undefined : it.detail;
            return (
              <li key={i} style={{ marginBottom: 6 }}>
                <span style={{ marginRight: 6 }}>·</span>
                {itemTitle}
                {detail && <div style={{ fontSize: 12, color: '#888', marginLeft: 14 }}>{detail}</div>}
              </li>
            );
          })}
        </ul>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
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
