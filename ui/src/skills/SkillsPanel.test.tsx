import { act, fireEvent, render, screen } from '@testing-library/react';
import { SkillsPanel } from './SkillsPanel';
import { libraryCache } from './libraryCache';
import type { SkillConfigPayload, SkillLink } from './types';
import { DialogHost } from '../dialogs/DialogHost';

const h = vi.hoisted(() => ({ invoke: vi.fn(), session: { locale: 'en' } as Record<string, unknown> }));
vi.mock('../i18n', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../i18n')>()),
  useT: () => (k: string, p?: Record<string, unknown>) => (p ? `${k}:${JSON.stringify(p)}` : k),
}));
vi.mock('../stores/session', () => ({ useSession: () => h.session }));
vi.mock('../native/ipc', () => ({ invoke: (...a: unknown[]) => h.invoke(...a) }));

const LIB = {
  skills: [
    { name: 'weather', description: 'Weather', category: 'tools', functions: [{ name: 'now', description: 'current' }], installed: false },
    {
      name: 'shell-pro',
      description: 'Runs things',
      category: 'tools',
      permissions: ['network', 'exec', 'filesystem'],
      functions: [],
    },
    { name: 'copaw-only', description: 'x', compatibleAgents: ['copaw'], installedAgents: { copaw: true }, installed: true, functions: [] },
    { name: 'keyed', description: 'needs a key', installed: true, installedAgents: { builtin: true }, functions: [] },
  ],
};

function makeLink() {
  let listener: ((p: SkillConfigPayload) => void) | null = null;
  const link: SkillLink & { emit: (p: SkillConfigPayload) => void } = {
    connected: true,
    requestSkillConfig: vi.fn(() => Promise.resolve(null)),
    saveSkillConfig: vi.fn(() => Promise.resolve(null)),
    setOnSkillConfig: vi.fn((l) => {
      listener = l;
    }),
    uninstallSkill: vi.fn(() => Promise.resolve(null)),
    emit: (p) => listener?.(p),
  };
  return link;
}

function answer(cmd: string, args: any) {
  if (cmd === 'http_fetch' && args.url.endsWith('/api/skill-library')) return Promise.resolve(JSON.stringify(LIB));
  return Promise.resolve('{}');
}

const libraryCalls = () => h.invoke.mock.calls.filter((c) => c[0] === 'http_fetch' && c[1].url.endsWith('/api/skill-library'));

async function open(link = makeLink(), token: string | null = 'tok') {
  const onClose = vi.fn();
  const utils = render(
    <>
      <SkillsPanel onClose={onClose} serverUrl="wss://srv.example/ws" authToken={token} ws={link} onOpenBacktest={vi.fn()} />
      <DialogHost />
    </>,
  );
  await act(async () => {});
  return { ...utils, onClose, link };
}

beforeEach(() => {
  libraryCache.clear();
  h.invoke.mockReset();
  h.invoke.mockImplementation(answer);
});

test('library is cached across reopen and asked again by refresh', async () => {
  const a = await open();
  expect(libraryCalls()).toHaveLength(1);
  expect(libraryCalls()[0][1]).toEqual({ url: 'https://srv.example/api/skill-library', method: 'GET', body: null, authToken: 'tok' });
  expect(a.container.querySelectorAll('.skill-card')).toHaveLength(4);
  a.unmount();
  const b = await open();
  expect(libraryCalls()).toHaveLength(1);
  expect(b.container.querySelectorAll('.skill-card')).toHaveLength(4);
  fireEvent.click(b.container.querySelector('.skills-refresh')!);
  await act(async () => {});
  expect(libraryCalls()).toHaveLength(2);
});

test('a failed library load is logged and shows the empty state', async () => {
  h.invoke.mockImplementation(() => Promise.resolve('<html>oops'));
  const err = vi.spyOn(console, 'error').mockImplementation(() => {});
  const { container } = await open();
  expect(err.mock.calls[0][0]).toBe('[SkillsPanel] library fetch failed:');
  expect(container.textContent).toContain('skills.noSkillsAvailable');
  expect(libraryCache.get()).toBeUndefined();
  err.mockRestore();
});

test('copaw-only entries: empty compatibility, install button shown', async () => {
  const { container } = await open();
  const card = [...container.querySelectorAll('.skill-card')].find((c) => c.textContent!.includes('copaw-only'))!;
  expect(card.querySelector('.skill-compat')!.textContent).toBe('skills.compatibleWith: ');
  expect(card.querySelector('.skill-install-btn')).toBeTruthy();
  expect(card.querySelector('.skill-installed-badge')).toBeNull();
});

test('install asking for permissions in the app’s dialog: refusal makes no call, consent installs at once', async () => {
  const { container } = await open();
  const card = () => [...container.querySelectorAll('.skill-card')].find((c) => c.textContent!.includes('shell-pro'))!;
  const builtin = vi.spyOn(window, 'confirm');
  await act(async () => {
    fireEvent.click(card().querySelector('.skill-install-btn')!);
  });
  expect(container.querySelector('.app-dialog-text')!.textContent).toBe(
    '"shell-pro" requires the following permissions:\n\nexec, filesystem\n\nDo you want to install it?',
  );
  await act(async () => {
    fireEvent.click(container.querySelector('.app-dialog-secondary')!);
  });
  expect(container.querySelector('.app-dialog')).toBeNull();
  expect(h.invoke.mock.calls.some((c) => c[1]?.url?.endsWith('/install'))).toBe(false);
  await act(async () => {
    fireEvent.click(card().querySelector('.skill-install-btn')!);
  });
  await act(async () => {
    fireEvent.click(container.querySelector('.app-dialog-primary')!);
  });
  const call = h.invoke.mock.calls.find((c) => c[1]?.url?.endsWith('/install'))!;
  expect(call[1]).toEqual({
    url: 'https://srv.example/api/skill-library/install',
    method: 'POST',
    body: JSON.stringify({ skillName: 'shell-pro', agentType: 'builtin' }),
    authToken: 'tok',
  });
  expect(card().querySelector('.skill-installed-badge')).toBeTruthy();
  expect(libraryCache.get()!.find((s) => s.name === 'shell-pro')!.installedAgents).toEqual({ builtin: true });
  expect(builtin).not.toHaveBeenCalled();
  builtin.mockRestore();
});

test('a skill needing only network installs without a question', async () => {
  LIB.skills[0].permissions = ['network'] as never;
  const { container } = await open();
  const card = [...container.querySelectorAll('.skill-card')].find((c) => c.textContent!.includes('weather'))!;
  await act(async () => {
    fireEvent.click(card.querySelector('.skill-install-btn')!);
  });
  expect(container.querySelector('.app-dialog')).toBeNull();
  expect(h.invoke.mock.calls.some((c) => c[1]?.url?.endsWith('/install'))).toBe(true);
});

test('detail asks for its configuration, ignores other skills, saves edited values', async () => {
  const { container, link } = await open();
  fireEvent.click([...container.querySelectorAll('.skill-card')].find((c) => c.textContent!.includes('keyed'))!);
  expect(container.querySelector('.skill-detail-panel')).toBeTruthy();
  expect(link.requestSkillConfig).toHaveBeenCalledWith('keyed');
  act(() => link.emit({ skillName: 'other', fields: [{ key: 'x', label: 'X' }], config: { x: '1' } }));
  expect(container.querySelector('.skill-config')).toBeNull();
  act(() =>
    link.emit({
      skillName: 'keyed',
      fields: [
        { key: 'apiKey', label: 'API key', required: true, secret: true },
        { key: 'region', label: 'Region', description: 'where' },
      ],
      config: { apiKey: 's3cret', region: 'eu' },
    }),
  );
  const inputs = container.querySelectorAll<HTMLInputElement>('.skill-config input');
  expect(inputs[0].type).toBe('password');
  expect(inputs[0].value).toBe('s3cret');
  fireEvent.click(screen.getByText('👁'));
  expect(inputs[0].type).toBe('text');
  const save = () => screen.getByText(/skillDetail.configSave/) as HTMLButtonElement;
  expect(save().disabled).toBe(true);
  fireEvent.change(inputs[1], { target: { value: 'us' } });
  expect(save().disabled).toBe(false);
  await act(async () => {
    fireEvent.click(save());
  });
  expect(link.saveSkillConfig).toHaveBeenCalledWith('keyed', { apiKey: 's3cret', region: 'us' });
  expect(screen.getByText('skillDetail.configSaved')).toBeTruthy();
  // Enter in a field saves as the button does: the fields are one form.
  fireEvent.change(inputs[1], { target: { value: 'ap' } });
  await act(async () => {
    fireEvent.submit(inputs[1].form!);
  });
  expect(link.saveSkillConfig).toHaveBeenLastCalledWith('keyed', { apiKey: 's3cret', region: 'ap' });
  expect(screen.getByLabelText('skillDetail.hideValue')).toBeTruthy();
  // back keeps the library
  fireEvent.click(screen.getByText(/skillDetail.back/));
  expect(container.querySelector('.skills-panel')).toBeTruthy();
  expect(link.setOnSkillConfig).toHaveBeenLastCalledWith(null);
});

test.each([
  ['the link is down', 'Not connected'],
  ['the app never answered', 'set_skill_config: the app did not answer within 120 s'],
])('a failed configuration save is shown as failed (%s), and a second try can succeed', async (_what, error) => {
  const link = makeLink();
  const { container } = await open(link);
  fireEvent.click([...container.querySelectorAll('.skill-card')].find((c) => c.textContent!.includes('keyed'))!);
  act(() => link.emit({ skillName: 'keyed', fields: [{ key: 'region', label: 'Region' }], config: { region: 'eu' } }));
  const input = container.querySelector<HTMLInputElement>('.skill-config input')!;
  fireEvent.change(input, { target: { value: 'us' } });
  const save = () => container.querySelector<HTMLButtonElement>('.skill-config-save')!;

  let fail!: (e: unknown) => void;
  link.saveSkillConfig = vi.fn(() => new Promise((_resolve, reject) => (fail = reject)));
  fireEvent.click(save());
  // Nothing says "saved" while the app has not answered.
  expect(save().textContent).toBe('skillDetail.configSave');
  expect(save().disabled).toBe(true);
  await act(async () => fail(error));
  expect(container.querySelector('.skill-config-error')!.textContent).toBe(
    `skillDetail.configSaveFailed:${JSON.stringify({ error })}`,
  );
  expect(screen.queryByText('skillDetail.configSaved')).toBeNull();
  // The edit is kept and can be sent again.
  expect(input.value).toBe('us');
  expect(save().disabled).toBe(false);
  link.saveSkillConfig = vi.fn(() => Promise.resolve(null));
  await act(async () => {
    fireEvent.click(save());
  });
  expect(link.saveSkillConfig).toHaveBeenCalledWith('keyed', { region: 'us' });
  expect(save().textContent).toBe('skillDetail.configSaved');
  expect(container.querySelector('.skill-config-error')).toBeNull();
});

test('install from the detail turns into uninstall and asks for the configuration', async () => {
  const { container, link } = await open();
  fireEvent.click([...container.querySelectorAll('.skill-card')].find((c) => c.textContent!.includes('weather'))!);
  expect(link.requestSkillConfig).not.toHaveBeenCalled();
  await act(async () => {
    fireEvent.click(screen.getByText('skillDetail.install'));
  });
  expect(screen.getByText('skillDetail.uninstall')).toBeTruthy();
  expect(link.requestSkillConfig).toHaveBeenCalledWith('weather');
  await act(async () => {
    fireEvent.click(screen.getByText('skillDetail.uninstall'));
  });
  const call = h.invoke.mock.calls.find((c) => c[1]?.url?.endsWith('/uninstall'))!;
  expect(JSON.parse(call[1].body)).toEqual({ skillName: 'weather', agentType: 'builtin' });
  expect(screen.getByText('skillDetail.install')).toBeTruthy();
});

test('add-skill bar only with a token', async () => {
  const a = await open(makeLink(), null);
  expect(a.container.querySelector('.skills-add-btn')).toBeNull();
  a.unmount();
  const b = await open();
  expect(b.container.querySelector('.skills-add-btn')).toBeTruthy();
});

test('registering a skill drops the cache, reloads and closes the overlay', async () => {
  const { container } = await open();
  expect(libraryCalls()).toHaveLength(1);
  fireEvent.click(container.querySelector('.skills-add-btn')!);
  fireEvent.click(screen.getByText('skills.httpSkill'));
  const inputs = container.querySelectorAll<HTMLInputElement>('.register-skill-form input');
  fireEvent.change(inputs[0], { target: { value: 'my-skill' } });
  fireEvent.change(inputs[1], { target: { value: 'https://e.example/skill' } });
  fireEvent.change(inputs[2], { target: { value: 'go' } });
  await act(async () => {
    fireEvent.click(screen.getByText('registerSkill.submit'));
  });
  expect(container.querySelector('.register-skill-overlay')).toBeNull();
  expect(libraryCalls()).toHaveLength(2);
});

test('the search box\'s clear button empties it and hands the focus back to it', async () => {
  const { container } = await open();
  const box = container.querySelector<HTMLInputElement>('.skills-search-input')!;
  fireEvent.change(box, { target: { value: 'shell' } });
  const clear = screen.getByRole('button', { name: 'skills.clearSearch' });
  clear.focus();
  fireEvent.click(clear);
  expect(box.value).toBe('');
  expect(document.activeElement).toBe(box);
});
