// Plain message list; the full chat view (markdown, avatars, menus) replaces it.
import { useEffect, useRef } from 'react';
import type { MessageListProps } from '../props';
import { useT } from '../../i18n';

export function MessageList(props: MessageListProps) {
  const t = useT();
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.scrollTo?.(0, ref.current.scrollHeight);
  }, [props.messages.length, props.streamingText]);
  const onScroll = () => {
    if (ref.current && ref.current.scrollTop < 40 && props.hasMore) props.onLoadMore();
  };
  return (
    <div className="message-list" ref={ref} onScroll={onScroll}>
      <button className="my-skills-btn" onClick={props.onShowActiveSkills}>
        {t('chat.mySkills')}
      </button>
      {props.hasMore && <div className="load-more-indicator">{t('chat.loadMore')}</div>}
      {props.messages.length === 0 && props.streamingText === null && (
        <div className="empty-state">
          <div className="empty-icon">A</div>
          <h2>{t('chat.emptyTitle')}</h2>
          <p>{t('chat.emptySubtitle')}</p>
        </div>
      )}
      {props.messages.map((m) => (
        <div key={m.id} className={`message message-${m.role}`} data-testid="message">
          <div className={`message-content${m.isPush ? ' message-proactive' : ''}`}>{m.content}</div>
        </div>
      ))}
      {props.activeSkill && (
        <div className="message message-assistant skill-indicator">{props.activeSkill.description}</div>
      )}
      {props.streamingText !== null && (
        <div className="message message-assistant streaming-message" data-testid="streaming">
          <div className="message-content">
            {props.streamingText}
            <span className="cursor-blink" />
          </div>
        </div>
      )}
    </div>
  );
}
