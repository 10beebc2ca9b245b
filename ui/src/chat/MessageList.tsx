import { Fragment, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useT } from '../lib/useT';
import { AssistantAvatar } from './AssistantAvatar';
import { copyText } from './copyText';
import { CheckIcon, CopyIcon, RetryIcon, ToolIcon } from './icons';
import { needsSeparator, separatorLabel } from './dateSeparator';
import { MarkdownMessage, StreamingMarkdown } from './MarkdownMessage';
import { ImagePreview, MessageAttachments } from './MessageAttachments';
import type { ChatMessage } from './types';
import '../styles/views2.css';

export interface ActiveSkill {
  name: string;
  description: string;
}

export interface MessageListProps {
  messages: ChatMessage[];
  streamingText: string | null;
  activeSkill: ActiveSkill | null;
  hasMore: boolean;
  httpBase: string;
  onRetry: () => void;
  onQuoteReply: (text: string) => void;
  onLoadMore: () => void;
  onShowActiveSkills: () => void;
  onOpenBacktest: () => void;
}

const DEFAULT_BACKTEST_LABEL = '在交易推演助手查看完整分析';

interface BacktestOutput {
  open_backtest_workstation?: unknown;
  label?: unknown;
}

/** Label of the backtest button, or null when no invoked skill offers the workstation. */
function backtestLabel(msg: ChatMessage): string | null {
  for (const s of msg.skillsInvoked ?? []) {
    const out = s?.output as BacktestOutput | null | undefined;
    if (!out || typeof out !== 'object' || !out.open_backtest_workstation) continue;
    const entry = out.open_backtest_workstation as { label?: unknown };
    if (typeof entry === 'object' && typeof entry.label === 'string' && entry.label) return entry.label;
    if (typeof out.label === 'string' && out.label) return out.label;
    return DEFAULT_BACKTEST_LABEL;
  }
  return null;
}

function AvatarSlot({ show, state }: { show: boolean; state: 'idle' | 'proactive' | 'thinking' }) {
  return show ? <AssistantAvatar size="small" state={state} /> : <div style={{ width: 32, height: 32, flexShrink: 0 }} />;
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

export function MessageList(props: MessageListProps) {
  const t = useT();
  // The my-skills button has a row of its own above the scrolling list, so
  // it stays in reach without covering any message.
  return (
    <>
      <div className="message-list-toolbar">
        <button type="button" className="my-skills-btn" onClick={props.onShowActiveSkills}>
          <span className="my-skills-icon">
            <ToolIcon />
          </span>{' '}
          {t('chat.mySkills')}
        </button>
      </div>
      <MessageListBody {...props} />
    </>
  );
}

function MessageListBody(props: MessageListProps) {
  const { messages, streamingText, activeSkill, hasMore, httpBase } = props;
  const t = useT();
  const listRef = useRef<HTMLDivElement>(null);
  const loadingMore = useRef(false);
  const [menu, setMenu] = useState<{ x: number; y: number; text: string } | null>(null);
  const [preview, setPreview] = useState<string | null>(null);

  // Follow the end of the conversation as it grows. Older pages put in front
  // do not move the view (the last message stays the same).
  const lastId = messages.length ? messages[messages.length - 1].id : '';
  useEffect(() => {
    const el = listRef.current;
    if (!el) return;
    if (typeof el.scrollTo === 'function') el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
    else el.scrollTop = el.scrollHeight;
  }, [lastId, messages.length === 0, streamingText]);

  // Keep the messages in view still after an older page came in: move down
  // by the growth of the content before the browser paints. Every load ends
  // in a longer list or in hasMore turning off, which re-arms loading.
  const heightBefore = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = listRef.current;
    if (el && heightBefore.current !== null) {
      el.scrollTop += el.scrollHeight - heightBefore.current;
    }
    heightBefore.current = null;
    loadingMore.current = false;
  }, [messages.length, hasMore]);

  const onScroll = () => {
    const el = listRef.current;
    if (!el || !hasMore || loadingMore.current) return;
    if (el.scrollTop < 100) {
      loadingMore.current = true;
      heightBefore.current = el.scrollHeight;
      props.onLoadMore();
    }
  };

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [menu]);

  let lastAssistant = -1;
  messages.forEach((m, i) => {
    if (m.role === 'assistant') lastAssistant = i;
  });
  const timestamps = messages.map((m) => m.timestamp);
  const now = Date.now();
  const lastIsAssistant = messages.length > 0 && messages[messages.length - 1].role === 'assistant';
  const canRetry = streamingText === null || streamingText === '';

  return (
    <div className="message-list" ref={listRef} onScroll={onScroll}>
      {hasMore && <div className="load-more-indicator">{t('chat.loadMore')}</div>}
      {messages.length === 0 && streamingText === null && (
        <div className="empty-state">
          <div className="empty-icon">A</div>
          <h2>{t('chat.emptyTitle')}</h2>
          <p>{t('chat.emptySubtitle')}</p>
        </div>
      )}
      {messages.map((msg, i) => {
        const isUser = msg.role === 'user';
        const showAvatar = !isUser && (i === 0 || messages[i - 1].role !== 'assistant');
        const bt = !isUser ? backtestLabel(msg) : null;
        return (
          <Fragment key={msg.id}>
            {needsSeparator(timestamps, i) && (
              <div className="date-separator">
                <span>{separatorLabel(msg.timestamp, now, t)}</span>
              </div>
            )}
            <div
              className={'message ' + (isUser ? 'message-user' : 'message-assistant')}
              data-testid="message"
              onContextMenu={(e) => {
                e.preventDefault();
                setMenu({ x: e.clientX, y: e.clientY, text: msg.content });
              }}
            >
              <div className="message-avatar">
                {isUser ? <div className="user-avatar">U</div> : <AvatarSlot show={showAvatar} state={msg.isPush ? 'proactive' : 'idle'} />}
              </div>
              <div className={'message-content' + (msg.isPush ? ' message-proactive' : '')}>
                {msg.isPush && <div className="message-proactive-label">Agent Push</div>}
                {!isUser && (
                  <div className="message-actions">
                    <CopyButton text={msg.content} />
                    {i === lastAssistant && canRetry && (
                      <button type="button" className="message-action-btn" title={t('chat.retry')} onClick={props.onRetry}>
                        <RetryIcon />
                      </button>
                    )}
                  </div>
                )}
                {msg.attachments && msg.attachments.length > 0 && (
                  <MessageAttachments attachments={msg.attachments} httpBase={httpBase} onPreview={setPreview} />
                )}
                {isUser ? (
                  <div className="message-text" style={{ whiteSpace: 'pre-wrap' }}>
                    {msg.content}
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
                {!isUser && msg.content && <div className="ai-label">由 AI 生成</div>}
              </div>
            </div>
          </Fragment>
        );
      })}
      {activeSkill && (
        <div className="message message-assistant">
          <div className="message-avatar">
            <AvatarSlot show={!lastIsAssistant} state="thinking" />
          </div>
          <div className="message-content skill-indicator">
            <span className="spinner spinner-small" /> {activeSkill.description}
          </div>
        </div>
      )}
      {streamingText !== null && (
        <div className="message message-assistant streaming-message" data-testid="streaming">
          <div className="message-avatar">
            <AvatarSlot show={!activeSkill && !lastIsAssistant} state="thinking" />
          </div>
          <div className="message-content">
            {streamingText !== '' && <StreamingMarkdown content={streamingText} />}
            <span className="cursor-blink" />
          </div>
        </div>
      )}
      {menu && (
        <div className="context-menu" style={{ position: 'fixed', left: menu.x, top: menu.y }}>
          <button type="button" className="context-menu-item" onClick={() => void copyText(menu.text)}>
            {t('chat.copy')}
          </button>
          <button type="button" className="context-menu-item" onClick={() => props.onQuoteReply(menu.text)}>
            {t('chat.quoteReply')}
          </button>
        </div>
      )}
      {preview && <ImagePreview src={preview} onClose={() => setPreview(null)} />}
    </div>
  );
}
