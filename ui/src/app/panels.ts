// Which view the main panel shows, and which one Escape closes.

export interface PanelFlags {
  settings: boolean;
  skills: boolean;
  memory: boolean;
  activeSkills: boolean;
  backtest: boolean;
  customerService: boolean;
}

export const closedPanels: PanelFlags = {
  settings: false,
  skills: false,
  memory: false,
  activeSkills: false,
  backtest: false,
  customerService: false,
};

export type PanelView =
  | 'customerService'
  | 'backtest'
  | 'settings'
  | 'skills'
  | 'memory'
  | 'activeSkills'
  | 'today'
  | 'chat';

/** First match wins. */
export function choosePanel(f: PanelFlags, showToday: boolean, chatEmpty: boolean): PanelView {
  if (f.customerService) return 'customerService';
  if (f.backtest) return 'backtest';
  if (f.settings) return 'settings';
  if (f.skills) return 'skills';
  if (f.memory) return 'memory';
  if (f.activeSkills) return 'activeSkills';
  if (showToday && chatEmpty) return 'today';
  return 'chat';
}

/** The sidebar's Settings, Skills and Memory actions: one flag on, the other three views off. */
export function openFromSidebar(f: PanelFlags, which: 'settings' | 'skills' | 'memory'): PanelFlags {
  return { ...f, settings: false, skills: false, memory: false, activeSkills: false, [which]: true };
}

/** Escape closes exactly one view: backtest, active skills, settings, skills, memory. */
export function closeOnEscape(f: PanelFlags): PanelFlags {
  for (const k of ['backtest', 'activeSkills', 'settings', 'skills', 'memory'] as const) {
    if (f[k]) return { ...f, [k]: false };
  }
  return f;
}

/** Cmd/Ctrl+N closes settings, skills, memory and active skills. */
export function closeOnNewChat(f: PanelFlags): PanelFlags {
  return { ...f, settings: false, skills: false, memory: false, activeSkills: false };
}
