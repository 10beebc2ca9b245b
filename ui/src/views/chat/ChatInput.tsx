// Plain input box; the full chat input (attachments, quote) replaces it.
import { useState } from 'react';
import type { ChatInputProps } from '../props';
import { useT } from '../../i18n';

export function ChatInput(props: ChatInputProps) {
  const t = useT();
  const [text, setText] = useState('');
  const send = () => {
    const v = text.trim();
    if (!v || props.disabled || props.streaming) return;
    props.onSend(v);
    setText('');
    props.onAttachmentsChange([]);
  };
  return (
    <div className="chat-input-container">
      {props.quotedText !== null && (
        <div className="quote-bar">
          {props.quotedText}
          <button onClick={props.onClearQuote}>×</button>
        </div>
      )}
      <div className="chat-input-row">
        <textarea
          className="chat-input"
          value={text}
          placeholder={t('chat.inputPlaceholder')}
          disabled={props.disabled}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
              e.preventDefault();
              send();
            }
          }}
        />
        {props.streaming ? (
          <button className="btn-stop" onClick={props.onStop}>
            {t('chat.stop')}
          </button>
        ) : (
          <button className="btn-send" onClick={send} disabled={props.disabled || !text.trim()}>
            {t('chat.send')}
          </button>
        )}
      </div>
    </div>
  );
}
