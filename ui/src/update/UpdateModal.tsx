// Downloads and installs an update with progress, then restarts the app.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { useModal } from '../dialogs/modal';
import './update.css';
import {
  AppUpdate,
  IDLE_PROGRESS,
  UpdateProgress,
  UpdaterApi,
  formatBytes,
  runUpdate,
} from './appUpdater';

export interface UpdateModalProps {
  update: AppUpdate;
  forced: boolean;
  api: UpdaterApi;
  onClose: () => void;
}

export function UpdateModal({ update, forced, api, onClose }: UpdateModalProps) {
  const t = useT();
  const [s, setS] = useState<UpdateProgress>(IDLE_PROGRESS);
  const mounted = useRef(true);
  const start = useCallback(() => {
    void runUpdate(update, api, (next) => {
      if (mounted.current) setS(next);
    });
  }, [update, api]);
  const started = useRef(false);
  useEffect(() => {
    mounted.current = true;
    if (!started.current) {
      started.current = true;
      start();
    }
    return () => {
      mounted.current = false;
    };
  }, [start]);

  const running = s.phase === 'downloading' || s.phase === 'installing' || s.phase === 'idle';
  const pct = Math.round(s.fraction * 100);
  // Escape is a click outside: no closing while it runs or when it is required.
  const card = useModal(() => {
    if (!forced && !running) onClose();
  });
  return (
    <div
      className="changelog-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget && !forced && !running) onClose();
      }}
    >
      <div ref={card} className="changelog-dialog update-modal" role="dialog" aria-modal="true">
        {(s.phase === 'downloading' || s.phase === 'idle') && (
          <>
            <h3 className="update-heading">{t('appUpdate.downloadingPercent', { pct })}</h3>
            <div className="update-track">
              <div className="update-bar" style={{ width: `${pct}%` }} />
            </div>
            <div className="update-bytes">
              {formatBytes(s.downloaded) + ' / ' + formatBytes(s.total)}
            </div>
          </>
        )}
        {s.phase === 'installing' && (
          <>
            <h3 className="update-heading">{t('appUpdate.installing')}</h3>
            <div>{t('appUpdate.installed')}</div>
          </>
        )}
        {s.phase === 'done' && <h3 className="update-heading">{t('appUpdate.installed')}</h3>}
        {s.phase === 'error' && (
          <>
            <h3 className="update-heading">{t('appUpdate.error')}</h3>
            <div className="update-error">{s.errorKey ? t(s.errorKey) : ''}</div>
            <div className="update-actions">
              {!forced && (
                <button className="changelog-btn-text" onClick={onClose}>
                  {t('appUpdate.errorClose')}
                </button>
              )}
              <button className="changelog-btn-primary" onClick={start}>
                {t('appUpdate.errorRetry')}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
