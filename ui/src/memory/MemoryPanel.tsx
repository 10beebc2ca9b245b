import { useEffect, useRef, useState } from 'react';
import { AssistantAvatar } from '../shared/AssistantAvatar';
import { useSession } from '../stores/session';
import { useT } from '../i18n';
import { fetchMemory, saveMemory } from './memoryApi';
import { log } from '../link/logger';
import { leaveAsking, useUnsavedEdits } from '../app/unsavedEdits';
import { EscapeLayer } from '../dialogs/escapeLayer';
import './memory.css';

const DAY_MS = 86_400_000;

/** Whole days since the account's creation, at least 1. */
export function daysTogether(createdAt: number, now = Date.now()): number {
  return Math.max(1, Math.floor((now - createdAt) / DAY_MS));
}

/** Local date and time of an update, or '' when the text is not a date. */
export function formatUpdateTime(text: string): string {
  if (!text) return '';
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleString();
}

export function MemoryPanel({ onClose }: { onClose: () => void }) {
  const t = useT();
  const { isLoggedIn, authToken, createdAt, serverUrl, mode } = useSession();
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [editing, setEditing] = useState(false);
  const [content, setContent] = useState('');
  const [draft, setDraft] = useState('');
  const [updatedAt, setUpdatedAt] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  // The memory could not be read: shown as a failure, never as an empty memory.
  const [loadFailed, setLoadFailed] = useState(false);
  // The editor opens focused with the caret after the text, so typing adds to it.
  const editorRef = useRef<HTMLTextAreaElement | null>(null);
  const focusAtEnd = (el: HTMLTextAreaElement | null) => {
    if (!el || el === editorRef.current) return;
    editorRef.current = el;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  };
  // Typed text not saved yet: leaving the view asks first.
  const unsaved = editing && draft !== content;
  useUnsavedEdits('memory', unsaved);
  const savedTimer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(savedTimer.current), []);
  // Leaving the editor puts the focus back on the Edit button.
  const editButton = useRef<HTMLButtonElement>(null);
  const refocusEdit = useRef(false);
  useEffect(() => {
    if (editing || !refocusEdit.current) return;
    refocusEdit.current = false;
    editButton.current?.focus();
  }, [editing]);

  useEffect(() => {
    let alive = true;
    if (isLoggedIn && mode === 'builtin') {
      if (!authToken) return; // nothing to ask with yet: stay loading
      setLoading(true);
      setError(null);
      setLoadFailed(false);
      fetchMemory(serverUrl, authToken).then(
        (rec) => {
          if (!alive) return;
          setContent(rec ? rec.content : '');
          setUpdatedAt(rec ? rec.updatedAt : '');
          setLoading(false);
        },
        (e) => {
          log.error('[memoryApi] fetchMemory error:', e);
          if (!alive) return;
          setLoadFailed(true);
          setLoading(false);
        },
      );
    } else {
      setLoading(false);
    }
    return () => {
      alive = false;
    };
  }, [isLoggedIn, mode, authToken, serverUrl]);

  const startEdit = () => {
    setDraft(content);
    setEditing(true);
    setSaved(false);
  };
  const cancelEdit = () => {
    refocusEdit.current = true;
    setEditing(false);
    setDraft('');
  };
  const save = async () => {
    if (!authToken) return;
    setSaving(true);
    setError(null);
    try {
      const when = await saveMemory(serverUrl, authToken, draft);
      setContent(draft);
      setUpdatedAt(when);
      refocusEdit.current = true;
      setEditing(false);
      setSaved(true);
      clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSaved(false), 2000);
    } catch {
      setError(t('memory.saveFailed'));
    } finally {
      setSaving(false);
    }
  };

  const header = (left: JSX.Element, right: JSX.Element | null) => (
    <div className="memory-header">
      {left}
      <div className="memory-title" role="heading" aria-level={2}>{t('memory.title')}</div>
      {right ?? <span />}
    </div>
  );
  const back = (
    <button type="button" className="memory-back" onClick={onClose}>
      {t('memory.back')}
    </button>
  );

  if (mode !== 'builtin') {
    return (
      <div className="memory-panel">
        {header(back, null)}
        <div className="memory-content">
          <div className="memory-external">
            <span>☁</span> {t('memory.externalAgent')}
          </div>
        </div>
      </div>
    );
  }
  if (loading) {
    return (
      <div className="memory-panel">
        {header(back, null)}
        <div className="memory-content">
          <div className="memory-loading">
            <span className="spinner" /> {t('memory.title')}...
          </div>
        </div>
      </div>
    );
  }
  if (loadFailed) {
    return (
      <div className="memory-panel">
        {header(back, null)}
        <div className="memory-content">
          <div className="memory-error">{t('memory.loadFailed')}</div>
        </div>
      </div>
    );
  }
  if (editing) {
    return (
      <div className="memory-panel">
        {header(
          <button type="button" className="memory-cancel" onClick={cancelEdit}>
            {t('memory.cancel')}
          </button>,
          <button type="button" className="memory-save" disabled={saving} onClick={save}>
            {saving ? t('memory.saving') : t('memory.save')}
          </button>,
        )}
        {/* Escape leaves the editor only (asking first when text was typed), not the view. */}
        <EscapeLayer onEscape={() => leaveAsking(unsaved, cancelEdit)} />
        <div className="memory-content">
          <textarea
            className="memory-editor"
            ref={focusAtEnd}
            placeholder={t('memory.empty')}
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
          />
          <div className="memory-count">{t('memory.charCount', { count: draft.length })}</div>
          {error && <div className="memory-error">{error}</div>}
        </div>
      </div>
    );
  }
  const when = formatUpdateTime(updatedAt);
  return (
    <div className="memory-panel">
      {header(
        back,
        <button type="button" ref={editButton} className="memory-edit" onClick={startEdit}>
          {t('memory.edit')}
        </button>,
      )}
      <div className="memory-content">
        {createdAt ? (
          <div className="memory-subtitle">
            {t('memory.subtitle', { days: daysTogether(createdAt) })}
          </div>
        ) : null}
        {saved && <div className="memory-saved">{t('memory.saveSuccess')}</div>}
        {error && <div className="memory-error">{error}</div>}
        {content ? (
          <div className="memory-view">
            <div className="memory-text">
              {content}
            </div>
            <div className="memory-meta">
              {when && <span className="memory-updated">{t('memory.updatedAt', { time: when })}</span>}{' '}
              <span className="memory-count">{t('memory.charCount', { count: content.length })}</span>
            </div>
          </div>
        ) : (
          <div className="memory-empty">
            <AssistantAvatar size={64} state="idle" />
            <div>{t('memory.empty')}</div>
          </div>
        )}
      </div>
    </div>
  );
}
