import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useT } from '../i18n';
import { copyText } from './copyText';
import { ToolIcon } from '../shared/icons';
import { needsSeparator, separatorLabel } from './dateSeparator';
import { StreamingMarkdown } from './MarkdownMessage';
import { ImagePreview } from './MessageAttachments';
import { AvatarSlot, MessageRow } from './MessageRow';
import type { Message } from './types';
import { EscapeLayer } from '../dialogs/escapeLayer';
import './chat.css';

export interface ActiveSkill {
  name: string;
  description: string;
}

export interface MessageListProps {
  messages: Message[];
  streamingText: string | null;
  /**
   * The reply is still coming (default). False once its stream ended
   * without an end of reply (the link went away): the partial text stays,
   * without the typing cursor.
   */
  streamLive?: boolean;
  activeSkill: ActiveSkill | null;
  hasMore: boolean;
  httpBase: string;
  onRetry: () => void;
  onQuoteReply: (text: string) => void;
  onLoadMore: () => void;
  onShowActiveSkills: () => void;
  onOpenBacktest: () => void;
}

/** Rows kept in the page at the end of the list; older ones wait in memory until scrolled to. */
export const ROW_WINDOW = 50;
/** Rows brought back in one step when scrolling up. */
const ROW_STEP = 50;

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
  const live = props.streamLive !== false;
  const t = useT();
  const listRef = useRef<HTMLDivElement>(null);
  const loadingMore = useRef(false);
  const [menu, setMenu] = useState<{ x: number; y: number; text: string } | null>(null);
  const [preview, setPreview] = useState<string | null>(null);

  // The rows in the page: the newest ROW_WINDOW, or from `firstShown` on
  // after the user scrolled up ("" = all). A new last message brings the
  // window back to the newest rows, so a long session keeps a short page.
  const lastId = messages.length ? messages[messages.length - 1].id : '';
  const [firstShown, setFirstShown] = useState<string | null>(null);
  const [windowEnd, setWindowEnd] = useState(lastId);
  if (windowEnd !== lastId) {
    setWindowEnd(lastId);
    setFirstShown(null);
  }
  let start = firstShown === '' ? 0 : Math.max(0, messages.length - ROW_WINDOW);
  if (firstShown) {
    const i = messages.findIndex((m) => m.id === firstShown);
    if (i >= 0) start = Math.min(start, i);
  }

  // Follow the end of the conversation as it grows. Older pages put in front
  // do not move the view (the last message stays the same).
  const empty = messages.length === 0;
  useEffect(() => {
    const el = listRef.current;
    if (!el) return;
    if (typeof el.scrollTo === 'function') el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
    else el.scrollTop = el.scrollHeight;
  }, [lastId, empty, streamingText]);

  // Keep the messages in view still after older rows came in: move down by
  // the growth of the content before the browser paints. Every load ends in
  // more rows or in hasMore turning off, which re-arms loading.
  const heightBefore = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = listRef.current;
    if (el && heightBefore.current !== null) {
      el.scrollTop += el.scrollHeight - heightBefore.current;
    }
    heightBefore.current = null;
    loadingMore.current = false;
  }, [messages.length, hasMore, start]);

  // A list scrolled to its end stays at its end when the window's size
  // changes (the rows get taller or shorter as they wrap again).
  const atEnd = useRef(true);
  useEffect(() => {
    const el = listRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (atEnd.current) el.scrollTop = el.scrollHeight;
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const onScroll = () => {
    const el = listRef.current;
    if (el) atEnd.current = el.scrollHeight - el.scrollTop - el.clientHeight < 40;
    if (!el || loadingMore.current || el.scrollTop >= 100) return;
    if (start > 0) {
      // Older rows still in memory come back first.
      loadingMore.current = true;
      heightBefore.current = el.scrollHeight;
      setFirstShown(start <= ROW_STEP ? '' : messages[start - ROW_STEP].id);
    } else if (hasMore) {
      loadingMore.current = true;
      heightBefore.current = el.scrollHeight;
      setFirstShown('');
      props.onLoadMore();
    }
  };

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [menu]);

  // Rows get callbacks that never change, so they render again only when
  // their own message or place changes.
  const actions = useRef(props);
  actions.current = props;
  const onRetry = useCallback(() => actions.current.onRetry(), []);
  const onOpenBacktest = useCallback(() => actions.current.onOpenBacktest(), []);
  const onMenu = useCallback((x: number, y: number, text: string) => setMenu({ x, y, text }), []);

  let lastAssistant = -1;
  for (let i = messages.length - 1; i >= 0; i--) {
    if (messages[i].role === 'assistant') {
      lastAssistant = i;
      break;
    }
  }
  const timestamps = useMemo(() => messages.map((m) => m.timestamp), [messages]);
  const now = Date.now();
  const lastIsAssistant = messages.length > 0 && messages[messages.length - 1].role === 'assistant';
  const canRetry = streamingText === null || streamingText === '';
  const rows = [];
  for (let i = start; i < messages.length; i++) {
    const msg = messages[i];
    rows.push(
      <MessageRow
        key={msg.id}
        msg={msg}
        separator={needsSeparator(timestamps, i) ? separatorLabel(msg.timestamp, now, t) : null}
        showAvatar={msg.role !== 'user' && (i === 0 || messages[i - 1].role !== 'assistant')}
        showRetry={i === lastAssistant && canRetry}
        httpBase={httpBase}
        onRetry={onRetry}
        onOpenBacktest={onOpenBacktest}
        onPreview={setPreview}
        onMenu={onMenu}
      />,
    );
  }

  return (
    <div className="message-list" ref={listRef} onScroll={onScroll}>
      {(hasMore || start > 0) && <div className="load-more-indicator">{t('chat.loadMore')}</div>}
      {messages.length === 0 && streamingText === null && (
        <div className="empty-state">
          <div className="empty-icon">A</div>
          <h2>{t('chat.emptyTitle')}</h2>
          <p>{t('chat.emptySubtitle')}</p>
        </div>
      )}
      {rows}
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
        <div
          className={'message message-assistant streaming-message' + (live ? '' : ' streaming-ended')}
          data-testid="streaming"
        >
          <div className="message-avatar">
            <AvatarSlot show={!activeSkill && !lastIsAssistant} state={live ? 'thinking' : 'idle'} />
          </div>
          <div className="message-content">
            {streamingText !== '' && <StreamingMarkdown content={streamingText} />}
            {live && <span className="cursor-blink" />}
          </div>
        </div>
      )}
      {menu && <EscapeLayer onEscape={() => setMenu(null)} />}
      {menu && (
        // Opened near the window's right or bottom edge, the menu stays inside it.
        <div
          className="context-menu"
          style={{ left: `min(${menu.x}px, calc(100vw - 152px))`, top: `min(${menu.y}px, calc(100vh - 84px))` }}
        >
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
