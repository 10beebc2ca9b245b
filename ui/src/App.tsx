// The root view: the sign-in screen while nobody is signed in, else the
// workspace (sidebar, main panel with status bar, update checker). It puts
// together the shell's hooks of src/app (the link in use, the main panel's
// choice, the changelog refresh, the start-up work) and the features' root
// hooks (the chat, the vault dialog) and hands their state and actions to the
// views.
import { Suspense, useEffect, useRef } from 'react';
import { useSettingsStore } from './stores/settingsStore';
import { useAuthStore } from './stores/authStore';
import { useNativeLink } from './link/useNativeLink';
import { useChatList } from './chat/useChatList';
import { useLinkInUse } from './app/useLinkInUse';
import { useStartup } from './app/useStartup';
import { useChat } from './chat/useChat';
import { useVault } from './vault/useVault';
import { useChangelogRefresh } from './app/useChangelogRefresh';
import { usePanels } from './app/usePanels';
import { useQuitQuestion } from './app/quitQuestion';
import { useViewFocus } from './app/viewFocus';
import { focusIfLost, messageBox } from './util/focus';
import { httpBase } from './util/serverBase';
import { companionDays } from './util/days';
import { APP_VERSION } from './config';
import { LoginScreen } from './auth/LoginScreen';
import { useSecretsStatus } from './secrets/status';
import {
  ActiveSkillsPanel,
  BacktestFrame,
  ChatInput,
  CustomerServiceFrame,
  MemoryPanel,
  MessageList,
  SettingsPanel,
  Sidebar,
  SkillsPanel,
  StatusBar,
  TodayScreen,
  UpdateChecker,
  VaultDialog,
} from './app/lazyViews';
import { StorageNotice } from './chat/StorageNotice';
import { UndoNotice } from './chat/UndoNotice';
import { DialogHost } from './dialogs/DialogHost';
import { useT } from './i18n';

export function App() {
  const t = useT();
  const settings = useSettingsStore();
  const auth = useAuthStore();
  // Signed in with no token in the credential store: sign in again.
  const tokenMissing = useSecretsStatus((st) => st.authTokenMissing);
  const ws = useNativeLink();
  const list = useChatList();
  const link = useLinkInUse({ settings, auth, ws, appendPush: list.appendPush });
  // Before the chat loads its conversation: the start-up merges older ones.
  useStartup();
  const chat = useChat({ list, link, settings, auth });
  const vault = useVault(ws, chat);
  useChangelogRefresh({ serverUrl: settings.serverUrl, authToken: auth.authToken, isLoggedIn: auth.isLoggedIn });
  useQuitQuestion(chat.draft);
  const panels = usePanels({
    chatEmpty: chat.messages.length === 0,
    onNewChat: chat.clearChat,
    signedIn: auth.isLoggedIn,
  });
  useViewFocus(panels.view);
  // The vault dialog gone (cancelled, closed or answered): back to the message box.
  const vaultWasOpen = useRef(vault.open);
  useEffect(() => {
    if (vaultWasOpen.current && !vault.open) focusIfLost(messageBox);
    vaultWasOpen.current = vault.open;
  }, [vault.open]);

  if (!auth.isLoggedIn || tokenMissing)
    return (
      <>
        <LoginScreen />
        <DialogHost />
      </>
    );

  const base = httpBase(settings.serverUrl);
  const token = auth.authToken || undefined;

  let main: JSX.Element;
  switch (panels.view) {
    case 'customerService':
      main = <CustomerServiceFrame httpBase={base} onClose={() => panels.close('customerService')} />;
      break;
    case 'backtest':
      main = <BacktestFrame token={auth.authToken} serverUrl={settings.serverUrl} onClose={() => panels.close('backtest')} />;
      break;
    case 'settings':
      main = <SettingsPanel onClose={() => panels.close('settings')} />;
      break;
    case 'skills':
      main = (
        <SkillsPanel
          serverUrl={settings.serverUrl}
          authToken={token}
          ws={ws}
          onOpenBacktest={panels.openBacktestFromSkills}
          onClose={() => panels.close('skills')}
        />
      );
      break;
    case 'memory':
      main = <MemoryPanel onClose={() => panels.close('memory')} />;
      break;
    case 'activeSkills':
      main = (
        <ActiveSkillsPanel
          mode={settings.mode}
          ws={ws}
          openclawClient={link.agent.openclawClient}
          serverUrl={settings.serverUrl}
          authToken={token}
          onBack={() => panels.close('activeSkills')}
        />
      );
      break;
    case 'today':
      main = (
        <TodayScreen
          companionDays={companionDays(auth.createdAt)}
          onSuggestion={(text) => {
            panels.dismissToday();
            setTimeout(() => chat.send(text), 0);
          }}
          onJustChat={panels.dismissToday}
        />
      );
      break;
    default:
      main = (
        <div className="chat-view">
          {chat.privateMode && (
            <div className="private-mode-banner">
              <span>🔒</span> <strong>{t('chat.privateMode')}</strong> <span>{t('chat.privateModeNote')}</span>
            </div>
          )}
          <MessageList
            messages={chat.messages}
            streamingText={chat.streamingText}
            streamLive={link.replyPending}
            activeSkill={link.activeSkill}
            hasMore={chat.hasMore}
            onRetry={chat.retry}
            onQuoteReply={chat.setQuotedText}
            onLoadMore={chat.loadMore}
            onShowActiveSkills={() => panels.open('activeSkills')}
            onOpenBacktest={() => panels.open('backtest')}
            httpBase={base}
          />
          {chat.storageNotice && <StorageNotice onClose={chat.closeStorageNotice} />}
          <ChatInput
            disabled={!link.connected}
            streaming={link.replyPending}
            quotedText={chat.quotedText}
            pendingAttachments={chat.pendingAttachments}
            text={chat.draft}
            onTextChange={chat.setDraft}
            httpBase={base}
            authToken={token}
            onSend={chat.send}
            onStop={chat.stop}
            onClearQuote={() => chat.setQuotedText(null)}
            onAttachmentsChange={chat.setPendingAttachments}
          />
        </div>
      );
  }

  // The workspace's code loads on first use: nothing shows until it has.
  return (
    <Suspense fallback={null}>
      <div className="app">
        <Sidebar
          connected={link.connected}
          connecting={link.connecting}
          isLoggedIn={auth.isLoggedIn}
          phone={auth.phone}
          createdAt={auth.createdAt}
          onClearChat={chat.clearChat}
          onOpenSkills={() => panels.openFromSidebar('skills')}
          onOpenMemory={() => panels.openFromSidebar('memory')}
          onOpenSettings={() => panels.openFromSidebar('settings')}
        />
        <div className="main-panel">
          <div className="main-view">
            <Suspense fallback={null}>{main}</Suspense>
          </div>
          {chat.clearedChat && (
            <UndoNotice
              onUndo={() => {
                chat.undoClear();
                focusIfLost(messageBox);
              }}
              onDismiss={() => {
                chat.dismissUndo();
                focusIfLost(messageBox);
              }}
            />
          )}
          {vault.open && (
            <Suspense fallback={null}>
              <VaultDialog isSetup={vault.isSetup} error={vault.error} onSubmit={vault.submit} onClose={vault.close} />
            </Suspense>
          )}
          <StatusBar
            connected={link.connected}
            connecting={link.connecting}
            sessionId={link.sessionId}
            mode={settings.mode}
            error={link.error}
            bridgeStatus={link.agent.bridgeStatus}
            onRetry={link.agent.inUse && link.agent.canRetry ? link.agent.handleConnect : undefined}
          />
        </div>
        <UpdateChecker
          serverUrl={settings.serverUrl}
          currentVersion={APP_VERSION}
          locale={settings.locale === 'zh' ? 'zh' : 'en'}
        />
        <DialogHost />
      </div>
    </Suspense>
  );
}
