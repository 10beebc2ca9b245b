import { useT } from '../i18n';
import type { BridgeStatus } from '../link/types';

export interface StatusBarProps {
  connected: boolean;
  connecting: boolean;
  sessionId: string | null;
  mode: string;
  error: string | null;
  bridgeStatus: BridgeStatus | null;
  /** Shown once the link stopped retrying by itself: the user's own try. */
  onRetry?: () => void;
}

export function StatusBar(p: StatusBarProps) {
  const t = useT();
  const state = p.connected ? 'connected' : p.connecting ? 'connecting' : 'disconnected';
  let bridge: { text: string; cls: string } | null = null;
  if (p.bridgeStatus) {
    // The OpenClaw bridge reports its gateway, the CoPaw bridge its runtime.
    const agentUp = p.bridgeStatus.gatewayConnected ?? p.bridgeStatus.copawReachable ?? false;
    if (p.bridgeStatus.serverConnected && agentUp)
      bridge = { text: t('bridge.running'), cls: 'bridge-active' };
    else if (p.bridgeStatus.serverConnected) bridge = { text: t('bridge.gatewayDisconnected'), cls: 'bridge-partial' };
    else bridge = { text: t('bridge.serverDisconnected'), cls: 'bridge-partial' };
  }
  const session = p.sessionId ? `${t('status.session')}: ${p.sessionId.slice(0, 8)}...` : null;
  const mode = `${t('status.mode')}: ${p.mode}`;
  const bridgeText = bridge ? `${t('status.bridge')}: ${bridge.text}` : null;
  // Each part keeps one row; a shortened part shows its whole text on hover.
  return (
    <div className={`status-bar${p.error ? ' status-bar-error' : ''}`} data-testid="status-bar">
      <div className="status-left">
        <span className={`status-indicator ${state}`}>
          <span className="status-indicator-dot" />
          {t(`status.${state}`)}
          {p.connecting && <span className="connecting-dots" />}
        </span>
        {session && (
          <span className="status-item" title={session}>
            {session}
          </span>
        )}
        <span className="status-item" title={mode}>
          {mode}
        </span>
        {bridge && (
          <span className={`status-item ${bridge.cls}`} title={bridgeText!}>
            {bridgeText}
          </span>
        )}
      </div>
      {p.error && (
        <div className="status-error" title={p.error}>
          {p.error}
        </div>
      )}
      {p.onRetry && (
        <button type="button" className="status-retry" onClick={p.onRetry}>
          {t('agentStatus.retry')}
        </button>
      )}
    </div>
  );
}
