// The root view's views, each loaded on first use from its feature folder: the sign-in screen ships
// with the page; the workspace comes as one piece once someone is signed in;
// the panels and dialogs come when first opened.
import { createElement, lazy, useState, type ComponentType } from 'react';

type Loader<P> = () => Promise<ComponentType<P>>;

export interface LazyView<P> {
  (props: P): JSX.Element;
  /** Loads the view's code now; later mounts then render without waiting. */
  preload(): Promise<unknown>;
}

function lazyView<P extends object>(load: Loader<P>): LazyView<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const preload = () => {
    if (!pending) {
      pending = load().then((c) => (loaded = c));
      // A failed load may be tried again by the next mount.
      pending.catch(() => (pending = null));
    }
    return pending;
  };
  const Lazy = lazy(() => preload().then((c) => ({ default: c })));
  function View(props: P) {
    // Fixed per mount: switching the element type later would remount.
    const [Component] = useState<ComponentType<P>>(() => loaded ?? (Lazy as unknown as ComponentType<P>));
    return createElement(Component, props);
  }
  return Object.assign(View, { preload });
}

const workspace = () => import('./workspacePiece');

export const Sidebar = lazyView(() => workspace().then((m) => m.Sidebar));
export const StatusBar = lazyView(() => workspace().then((m) => m.StatusBar));
export const MessageList = lazyView(() => workspace().then((m) => m.MessageList));
export const ChatInput = lazyView(() => workspace().then((m) => m.ChatInput));
export const TodayScreen = lazyView(() => workspace().then((m) => m.TodayScreen));
export const UpdateChecker = lazyView(() => workspace().then((m) => m.UpdateChecker));

export const VaultDialog = lazyView(() => import('../vault/VaultDialog').then((m) => m.VaultDialog));
export const MemoryPanel = lazyView(() => import('../memory/MemoryPanel').then((m) => m.MemoryPanel));
export const SkillsPanel = lazyView(() => import('../skills/SkillsPanel').then((m) => m.SkillsPanel));
export const ActiveSkillsPanel = lazyView(() =>
  import('../skills/ActiveSkillsPanel').then((m) => m.ActiveSkillsPanel),
);
export const SettingsPanel = lazyView(() => import('../settings/SettingsPanel').then((m) => m.SettingsPanel));
export const CustomerServiceFrame = lazyView(() =>
  import('../frames/CustomerServiceFrame').then((m) => m.CustomerServiceFrame),
);
export const BacktestFrame = lazyView(() => import('../frames/BacktestFrame').then((m) => m.BacktestFrame));

/** Every view's code (tests render synchronously after this). */
export const preloadAllViews = () =>
  Promise.all(
    [Sidebar, StatusBar, MessageList, ChatInput, TodayScreen, UpdateChecker, VaultDialog, MemoryPanel, SkillsPanel,
      ActiveSkillsPanel, SettingsPanel, CustomerServiceFrame, BacktestFrame].map((v) => v.preload()),
  );
