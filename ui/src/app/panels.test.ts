import { choosePanel, closedPanels, closeOnEscape, closeOnNewChat, openFromSidebar, type PanelFlags } from './panels';

const f = (on: Partial<PanelFlags>): PanelFlags => ({ ...closedPanels, ...on });

describe('main panel choice', () => {
  test.each([
    [f({ customerService: true, backtest: true, settings: true }), true, true, 'customerService'],
    [f({ backtest: true, settings: true }), false, false, 'backtest'],
    [f({ settings: true, skills: true, memory: true }), false, false, 'settings'],
    [f({ skills: true, memory: true, activeSkills: true }), false, false, 'skills'],
    [f({ memory: true, activeSkills: true }), true, true, 'memory'],
    [f({ activeSkills: true }), true, true, 'activeSkills'],
    [f({}), true, true, 'today'],
    [f({}), true, false, 'chat'],
    [f({}), false, true, 'chat'],
  ] as const)('%o today=%s empty=%s -> %s', (flags, showToday, empty, want) => {
    expect(choosePanel(flags, showToday, empty)).toBe(want);
  });
});

describe('Escape', () => {
  test('closes exactly one view in the order backtest, active skills, settings, skills, memory', () => {
    let flags = f({ backtest: true, activeSkills: true, settings: true, skills: true, memory: true, customerService: true });
    const closedInOrder: string[] = [];
    for (let i = 0; i < 6; i++) {
      const next = closeOnEscape(flags);
      const gone = (Object.keys(flags) as (keyof PanelFlags)[]).filter((k) => flags[k] && !next[k]);
      closedInOrder.push(gone.join(','));
      flags = next;
    }
    expect(closedInOrder).toEqual(['backtest', 'activeSkills', 'settings', 'skills', 'memory', '']);
    expect(flags.customerService).toBe(true);
  });
});

describe('sidebar and Cmd/Ctrl+N', () => {
  test('the sidebar opens one view and closes the other three, leaving the frames', () => {
    const out = openFromSidebar(f({ settings: true, activeSkills: true, backtest: true, customerService: true }), 'memory');
    expect(out).toEqual(f({ memory: true, backtest: true, customerService: true }));
  });
  test('Cmd/Ctrl+N leaves the frames open', () => {
    expect(closeOnNewChat(f({ settings: true, skills: true, backtest: true }))).toEqual(f({ backtest: true }));
  });
});
