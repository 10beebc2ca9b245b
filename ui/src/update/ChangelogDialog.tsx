// The changelog dialog: a newer version ("pre") or what is new ("post").
import type { ChangelogEntry } from '../stores/changelogStore';
import { useModal } from '../dialogs/modal';
import { translate } from '../i18n';
import './update.css';

export interface ChangelogDialogProps {
  mode: 'pre' | 'post';
  entry: ChangelogEntry;
  lang: 'zh' | 'en';
  busy?: boolean;
  onPrimary: () => void;
  onSecondary: () => void;
  onOutsideClick: () => void;
}

/** Title, primary and secondary button of each mode. */
const TEXT_KEYS = {
  pre: ['changelog.preTitle', 'changelog.prePrimary', 'changelog.preSecondary'],
  post: ['changelog.postTitle', 'changelog.postPrimary', 'changelog.postSecondary'],
};

export function ChangelogDialog({ mode, entry, lang, busy, onPrimary, onSecondary, onOutsideClick }: ChangelogDialogProps) {
  const [title, primary, secondary] = TEXT_KEYS[mode].map((key) => translate(lang, key));
  // Escape is a click outside: it closes the dialog unless the update is required.
  const card = useModal(onOutsideClick);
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
      <div ref={card} className="changelog-dialog" role="dialog" aria-modal="true" aria-label={title}>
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
                  {translate(lang, 'changelog.updateRequired')}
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
