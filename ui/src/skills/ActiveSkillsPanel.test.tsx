import { act, fireEvent, render, screen } from '@testing-library/react';
import { ActiveSkillsPanel, type ActiveSkillsPanelProps } from './ActiveSkillsPanel';
import type { SkillLink } from './types';

const h = vi.hoisted(() => ({ invoke: vi.fn(), session: {} as Record<string, unknown> }));
vi.mock('../i18n', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../i18n')>()),
  useT: () => (k: string) => k,
}));
vi.mock('../stores/session', () => ({ useSession: () => h.session }));
vi.mock('../native/ipc', () => ({ invoke: (...a: unknown[]) => h.invoke(...a) }));

const LIB = {
  skills: [
    { name: 'md-notes', description: 'Notes', installed: true, functions: [] },
    { name: 'core', description: 'Core', installed: true, isDefault: true, functions: [] },
    { name: 'absent', description: 'Not mine', installed: false, functions: [] },
  ],
};

function link(connected: boolean): SkillLink {
  return {
    connected,
    requestSkillConfig: vi.fn(() => Promise.resolve(null)),
    saveSkillConfig: vi.fn(() => Promise.resolve(null)),
    setOnSkillConfig: vi.fn(),
    uninstallSkill: vi.fn(() => Promise.resolve(null)),
  };
}

async function open(over: Partial<ActiveSkillsPanelProps>) {
  const props: ActiveSkillsPanelProps = {
    mode: 'builtin',
    ws: link(true),
    openclawClient: null,
    onBack: vi.fn(),
    serverUrl: 'ws://srv:3100/ws',
    authToken: 'tok',
    ...over,
  };
  const utils = render(<ActiveSkillsPanel {...props} />);
  await act(async () => {});
  return { ...utils, props };
}

beforeEach(() => {
  h.session = { locale: 'en', isLoggedIn: true, userId: 'user-7' };
  h.invoke.mockReset();
  h.invoke.mockImplementation((cmd: string) => Promise.resolve(cmd === 'http_fetch' ? JSON.stringify(LIB) : null));
});

test('builtin mode splits default and installed library skills', async () => {
  const { container } = await open({});
  expect(container.querySelector('.active-skills-builtin')!.textContent).toContain('core');
  const installed = container.querySelector('.active-skills-installed')!;
  expect(installed.textContent).toContain('md-notes');
  expect(installed.textContent).not.toContain('absent');
  expect(installed.textContent).toContain('v1.0.0');
});

test('builtin mode uninstall goes through the link for agent type builtin, no clawhub', async () => {
  const { props } = await open({});
  await act(async () => {
    fireEvent.click(screen.getByText('skills.uninstall'));
  });
  expect(props.ws!.uninstallSkill).toHaveBeenCalledWith('md-notes', 'builtin');
  expect(h.invoke.mock.calls.some((c) => c[0] === 'clawhub_uninstall')).toBe(false);
  expect(screen.queryByText('md-notes')).toBeNull();
});

test('openclaw mode without a client: library skills, uninstall then clawhub_uninstall without "md-"', async () => {
  const { props, container } = await open({ mode: 'openclaw' });
  // no bundled entries in this mode: the built-in section shows its placeholder
  expect(container.querySelector('.active-skills-builtin')!.textContent).toContain('chat.openclawToolExamples');
  const rows = [...container.querySelectorAll('.active-skills-installed .active-skill-item')];
  const notes = rows.find((r) => r.textContent!.includes('md-notes'))!;
  await act(async () => {
    fireEvent.click(notes.querySelector('.active-skill-uninstall')!);
  });
  expect(props.ws!.uninstallSkill).toHaveBeenCalledWith('md-notes', 'openclaw');
  expect(h.invoke).toHaveBeenCalledWith('clawhub_uninstall', { slug: 'notes', userId: 'user-7' });
});

test('link down: uninstall goes over HTTP', async () => {
  await open({ mode: 'openclaw', ws: link(false) });
  await act(async () => {
    fireEvent.click(screen.getAllByText('skills.uninstall')[0]);
  });
  const call = h.invoke.mock.calls.find((c) => c[1]?.url?.endsWith('/api/skill-library/uninstall'))!;
  expect(JSON.parse(call[1].body)).toEqual({ skillName: 'md-notes', agentType: 'openclaw' });
});

test('openclaw client lists skills; bundled sources are built-in', async () => {
  const client = {
    listSkills: vi.fn(() =>
      Promise.resolve([
        { name: 'browser', source: 'openclaw-bundled' },
        { name: 'mine', source: 'workspace', disabled: true, description: 'Mine' },
      ]),
    ),
  };
  const { container } = await open({ mode: 'openclaw', openclawClient: client });
  expect(client.listSkills).toHaveBeenCalled();
  expect(container.querySelector('.active-skills-builtin')!.textContent).toContain('browser');
  expect(container.querySelector('.active-skills-installed')!.textContent).toContain('mine');
  expect(h.invoke.mock.calls.some((c) => c[0] === 'http_fetch')).toBe(false);
});

test('no server or token: empty list, builtin section hidden in builtin mode', async () => {
  const { container } = await open({ authToken: '' });
  expect(container.querySelector('.active-skills-builtin')).toBeNull();
  expect(container.textContent).toContain('chat.noInstalledSkills');
  expect(h.invoke).not.toHaveBeenCalled();
});
