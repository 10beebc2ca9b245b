/** Heads the chat while the private mode is open. */
export function PrivateBanner() {
  return (
    <div className="private-banner">
      <span className="private-banner-icon">🔒</span> <strong>秘洞模式</strong>{' '}
      <span className="private-banner-note">— 消息不会保存到本地</span>
    </div>
  );
}
