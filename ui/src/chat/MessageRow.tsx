// One row of the message list. Rows are memoised: while a reply streams the
// list renders again for every chunk, and a row whose message and place did
// not change is not rendered again.
import { memo, useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { AssistantAvatar } from '../shared/AssistantAvatar';
import { BreakableText } from './BreakableText';
import { copyText } from './copyText';
import { CheckIcon, CopyIcon, RetryIcon } from '../shared/icons';
import { MarkdownMessage } from './MarkdownMessage';
import { MessageAttachments } from './MessageAttachments';
import type { Message } from './types';

interface BacktestOutput {
  open_backtest_workstation?: unknown;
  label?: unknown;
}

/** Label of the backtest button (`fallback` when the skill names none), or null when no invoked skill offers the workstation. */
function backtestLabel(msg: Message, fallback: string): string | null {
  for (const s of msg.skillsInvoked ?? []) {
    const out = s?.output as BacktestOutput | null | undefined;
    if (!out || typeof out !== 'object' || !out.open_backtest_workstation) continue;
    const entry = out.open_backtest_workstation as { label?: unknown };
    if (typeof entry === 'object' && typeof entry.label === 'string' && entry.label) return entry.label;
    if (typeof out.label === 'string' && out.label) return out.label;
    return fallback;
  }
  return null;
}

export function AvatarSlot({ show, state }: { show: boolean; state: 'idle' | 'proactive' | 'thinking' }) {
  return show ? <AssistantAvatar size="small" state={state} /> : <div className="avatar-spacer" />;
}

function CopyButton({ text }: { text: string }) {
  const t = useT();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <button
      type="button"
      className="message-action-btn"
      title={copied ? t('chat.copied') : t('chat.copyMessage')}
      onClick={async () => {
        if (!(await copyText(text))) return;
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), 1500);
      }}
    >
      {copied ? <CheckIcon /> : <CopyIcon />}
    </button>
  );
}

export interface MessageRowProps {
  msg: Message;
  /** The date separator's text when a separator goes before this row. */
  separator: string | null;
  showAvatar: boolean;
  showRetry: boolean;
  httpBase: string;
  onRetry: () => void;
  onOpenBacktest: () => void;
  onPreview: (src: string) => void;
  onMenu: (x: number, y: number, text: string) => void;
}

export const MessageRow = memo(function MessageRow(props: MessageRowProps) {
  const { msg, separator, showAvatar, httpBase } = props;
  const t = useT();
  const isUser = msg.role === 'user';
  const bt = !isUser ? backtestLabel(msg, t('chat.backtestLink')) : null;
  return (
    <>
      {separator !== null && (
        <div className="date-separator">
          <span>{separator}</span>
        </div>
      )}
      <div
        className={'message ' + (isUser ? 'message-user' : 'message-assistant')}
        data-testid="message"
        onContextMenu={(e) => {
          e.preventDefault();
          props.onMenu(e.clientX, e.clientY, msg.content);
        }}
      >
        <div className="message-avatar">
          {isUser ? <div className="user-avatar">U</div> : <AvatarSlot show={showAvatar} state={msg.isPush ? 'proactive' : 'idle'} />}
        </div>
        <div className={'message-content' + (msg.isPush ? ' message-proactive' : '')}>
          {msg.isPush && <div className="message-proactive-label">{t('chat.agentPush')}</div>}
          {!isUser && (
            <div className="message-actions">
              <CopyButton text={msg.content} />
              {props.showRetry && (
                <button type="button" className="message-action-btn" title={t('chat.retry')} onClick={props.onRetry}>
                  <RetryIcon />
                </button>
              )}
            </div>
          )}
          {msg.attachments && msg.attachments.length > 0 && (
            <MessageAttachments attachments={msg.attachments} httpBase={httpBase} onPreview={props.onPreview} />
          )}
          {isUser ? (
            <div className="message-text message-plain-text">
              <BreakableText text={msg.content} />
            </div>
          ) : (
            <div className="message-text">
              <MarkdownMessage content={msg.content} />
            </div>
          )}
          {msg.skillsInvoked && msg.skillsInvoked.length > 0 && (
            <div className="skills-badge">
              {msg.skillsInvoked.map((s, k) => (
                <span key={k} className="skill-tag">
                  {s?.name}
                </span>
              ))}
            </div>
          )}
          {bt && (
            <button type="button" className="backtest-action-btn" onClick={props.onOpenBacktest}>
              {bt}
            </button>
          )}
          {msg.interrupted && (
            <div className="message-interrupted" role="note">
              {t('chat.interrupted')}
            </div>
          )}
          {!isUser && msg.content && <div className="ai-label">{t('chat.aiGenerated')}</div>}
        </div>
      </div>
    </>
  );
});
