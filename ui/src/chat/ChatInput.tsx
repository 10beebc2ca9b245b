import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { invoke } from '../native/ipc';
import { DEFAULT_HTTP_BASE } from '../util/serverBase';
import { translate, useT } from '../i18n';
import { useSettingsStore } from '../stores/settingsStore';
import { showNotice } from '../dialogs/appDialogs';
import { errorText } from '../util/openExternal';
import { attachmentUrl } from './attachmentNames';
import { AttachIcon } from '../shared/icons';
import { quotePreview, withQuote } from './quote';
import type { ChatAttachment } from './types';
import './chat.css';
import { log } from '../link/logger';
import { focusLost, useFocusIfLost } from '../util/focus';

export interface ChatInputProps {
  disabled: boolean;
  streaming: boolean;
  quotedText: string | null;
  pendingAttachments: ChatAttachment[];
  /** What the box holds: kept by the chat, so it outlives the box. */
  text: string;
  onTextChange: (text: string) => void;
  /** HTTP base of the server (empty: the default address). */
  httpBase: string;
  authToken?: string | null;
  onSend: (text: string) => void;
  onStop: () => void;
  onClearQuote: () => void;
  onAttachmentsChange: (list: ChatAttachment[]) => void;
}

const MAX_HEIGHT = 200;

export function ChatInput(props: ChatInputProps) {
  const { disabled, streaming, quotedText, pendingAttachments, text, onTextChange: setText } = props;
  const t = useT();
  const [uploading, setUploading] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const attachButton = useRef<HTMLButtonElement>(null);
  // The attach button is disabled while a pick runs (also one cancelled):
  // it takes the focus back after.
  useFocusIfLost(attachButton, uploading);
  // The box is disabled while the link is down: when it had the focus then,
  // it takes it back once the link is up again.
  const boxHadFocus = useRef(false);
  useEffect(() => {
    if (!disabled && boxHadFocus.current && focusLost()) area.current?.focus();
  }, [disabled]);
  const composing = useRef(false);
  const base = props.httpBase || DEFAULT_HTTP_BASE;

  // grow with the content up to 200 px; back to one row when emptied
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    if (text) el.style.height = Math.min(el.scrollHeight, MAX_HEIGHT) + 'px';
  }, [text]);

  const send = () => {
    const trimmed = text.trim();
    if (!trimmed || disabled) return;
    const message = withQuote(quotedText, trimmed);
    if (quotedText) props.onClearQuote();
    props.onSend(message);
    setText('');
    props.onAttachmentsChange([]);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey) return;
    // Enter that confirms an input-method candidate never sends
    if (composing.current || e.nativeEvent.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    if (streaming) return;
    send();
  };

  const attach = async () => {
    if (disabled || uploading) return;
    setUploading(true);
    try {
      const records = await invoke('pick_and_upload_files', {
        serverUrl: base,
        authToken: props.authToken ? props.authToken : null,
      });
      const added: ChatAttachment[] = (Array.isArray(records) ? records : []).map((r) => ({
        id: r.id,
        type: typeof r.mimeType === 'string' && r.mimeType.startsWith('image/') ? 'image' : 'file',
        url: r.url,
        name: r.name,
        size: r.size,
        mimeType: r.mimeType,
      }));
      if (added.length) props.onAttachmentsChange([...pendingAttachments, ...added]);
    } catch (e) {
      log.error('Upload error:', e);
      const locale = useSettingsStore.getState().locale;
      void showNotice(translate(locale, 'chat.uploadFailed', { error: errorText(e) }));
    } finally {
      setUploading(false);
    }
  };

  return (
    <div className="chat-input-container">
      {quotedText && (
        <div className="quote-preview">
          <span className="quote-preview-text">{quotePreview(quotedText)}</span>
          <button type="button" className="quote-preview-close" aria-label={t('chat.removeQuote')} onClick={props.onClearQuote}>
            ×
          </button>
        </div>
      )}
      {pendingAttachments.length > 0 && (
        <div className="attachment-preview">
          {pendingAttachments.map((att, i) => (
            <div key={`${att.id}:${i}`} className="attachment-preview-item">
              {att.type === 'image' ? (
                <img src={attachmentUrl(att.url ?? '', base)} alt={att.name} className="attachment-preview-thumb" />
              ) : (
                <div className="attachment-preview-file">{att.name}</div>
              )}
              <button
                type="button"
                className="attachment-preview-remove"
                aria-label={t('chat.removeAttachment')}
                onClick={() => props.onAttachmentsChange(pendingAttachments.filter((_, k) => k !== i))}
              >
                ×
              </button>
            </div>
          ))}
        </div>
      )}
      <div className="chat-input-row">
        <button
          type="button"
          ref={attachButton}
          className="btn-attach"
          title={t('chat.addAttachment')}
          aria-label={t('chat.addAttachment')}
          disabled={disabled || uploading}
          onClick={attach}
        >
          {uploading ? <span className="spinner spinner-small" /> : <AttachIcon />}
        </button>
        <textarea
          ref={area}
          className="chat-input"
          aria-label={t('chat.inputPlaceholder')}
          rows={1}
          value={text}
          disabled={disabled}
          placeholder={disabled ? t('chat.offlinePlaceholder') : t('chat.inputPlaceholder')}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
          onFocus={() => (boxHadFocus.current = true)}
          onBlur={() => {
            // Disabling the box while it has the focus is not the user leaving it.
            if (!area.current?.disabled) boxHadFocus.current = false;
          }}
          onCompositionStart={() => (composing.current = true)}
          onCompositionEnd={() => (composing.current = false)}
        />
        {streaming ? (
          <button
            type="button"
            className="btn-stop"
            onClick={() => {
              props.onStop();
              // The Stop button goes away: the user carries on in the box.
              area.current?.focus();
            }}
          >
            {t('chat.stop')}
          </button>
        ) : (
          <button type="button" className="btn-send" disabled={disabled || !text.trim()} onClick={send}>
            {t('chat.send')}
          </button>
        )}
      </div>
    </div>
  );
}
