// Every form with free text: Escape (and its back button) asks before the
// typed text goes, "Keep editing" (the answer Enter gives) changes nothing,
// "Discard" leaves that form only; the form's view counts as holding edits.
import type { ReactElement } from 'react';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { DialogHost } from '../dialogs/DialogHost';
import { answerDialog, useDialogQueue } from '../dialogs/appDialogs';
import { useSettingsStore } from '../stores/settingsStore';
import { ComplaintDialog } from '../settings/ComplaintDialog';
import { MemoryPanel } from '../memory/MemoryPanel';
import { RegisterSkillForm } from '../skills/RegisterSkillForm';
import { SkillGenerateForm } from '../skills/SkillGenerateForm';
import { SkillMdImportForm } from '../skills/SkillMdImportForm';
import { SkillDetailPanel } from '../skills/SkillDetailPanel';
import type { SkillConfigPayload, SkillLink } from '../skills/types';
import { hasUnsavedEdits } from './unsavedEdits';
import type { PanelView } from './panels';

const h = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock('../native/ipc', () => ({ invoke: (...a: unknown[]) => h.invoke(...a) }));
vi.mock('../stores/session', () => ({
  useSession: () => ({ serverUrl: 'ws://srv/ws', authToken: 'tok', mode: 'builtin', isLoggedIn: true, createdAt: null, userId: 'u', locale: 'en' }),
}));

beforeEach(() => useSettingsStore.getState().setLocale('en'));

afterEach(() => {
  cleanup();
  // A question left open would hold every later one (one question at a time).
  for (const r of useDialogQueue.getState().queue) answerDialog(r.id, false);
});

const skillLink = (): SkillLink & { answer: (p: SkillConfigPayload) => void } => {
  let listener: ((p: SkillConfigPayload) => void) | null = null;
  return {
    connected: true,
    requestSkillConfig: async () => null,
    saveSkillConfig: async () => null,
    setOnSkillConfig: (l) => (listener = l),
    uninstallSkill: async () => null,
    answer: (p) => listener?.(p),
  };
};

interface Case {
  view: PanelView;
  /** Renders the form; returns what shows it is still open. */
  open: (onClose: () => void) => Promise<() => boolean>;
  field: string;
  /** How the form is left: Escape, or its back button (selector). */
  leave: 'Escape' | string;
}

const cases: [string, Case][] = [
  [
    'the memory editor (Escape leaves the editor, not the view)',
    {
      view: 'memory',
      open: async (onClose) => {
        h.invoke.mockResolvedValueOnce('{"ok":true,"data":{"content":"old","updatedAt":""}}');
        render(<MemoryPanel onClose={onClose} />);
        await act(async () => {});
        fireEvent.click(document.querySelector('.memory-edit')!);
        return () => document.querySelector('.memory-editor') !== null;
      },
      field: '.memory-editor',
      leave: 'Escape',
    },
  ],
  [
    'a skill\'s configuration (its back button)',
    {
      view: 'skills',
      open: async (onClose) => {
        const ws = skillLink();
        render(<SkillDetailPanel skill={{ name: 'weather', description: '', installed: true }} onClose={onClose} onInstall={() => {}} onUninstall={() => {}} ws={ws} />);
        await act(async () => ws.answer({ skillName: 'weather', config: {}, fields: [{ key: 'apiKey', label: 'API key', secret: true }] }));
        return () => true;
      },
      field: 'input[data-key="apiKey"]',
      leave: '.skill-detail-back',
    },
  ],
  ...(
    [
      ['Add Skill → HTTP skill', RegisterSkillForm, 'input'],
      ['Add Skill → AI generate', SkillGenerateForm, '.skill-generate-description'],
      ['Add Skill → SKILL.md', SkillMdImportForm, '.skill-md-content'],
    ] as unknown as [string, (p: { serverUrl: string; authToken: string; onClose: () => void } & Record<string, unknown>) => ReactElement, string][]
  ).flatMap(([name, Form, field]): [string, Case][] =>
    (['Escape', '.register-skill-back'] as const).map((leave) => [
      `${name} (${leave})`,
      {
        view: 'skills',
        open: async (onClose) => {
          render(<Form serverUrl="http://srv" authToken="tok" onClose={onClose} onRegistered={() => {}} onGenerated={() => {}} onImported={() => {}} />);
          return () => true;
        },
        field,
        leave,
      },
    ]),
  ),
  ...(['Escape', '.complaint-cancel'] as const).map((leave): [string, Case] => [
    `Settings → Report a Problem (${leave})`,
    {
      view: 'settings',
      open: async (onClose) => {
        render(<ComplaintDialog serverUrl="http://srv" token="tok" onClose={onClose} />);
        return () => true;
      },
      field: '.complaint-description',
      leave,
    },
  ]),
];

test.each(cases)('%s asks before typed text goes', async (_name, c) => {
  render(<DialogHost />);
  const onClose = vi.fn();
  const stillOpen = await c.open(onClose);
  const field = () => document.querySelector(c.field) as HTMLInputElement | HTMLTextAreaElement;
  const leave = () =>
    act(async () => {
      if (c.leave === 'Escape') fireEvent.keyDown(field(), { key: 'Escape' });
      else fireEvent.click(document.querySelector(c.leave)!);
    });
  expect(hasUnsavedEdits(c.view)).toBe(false);
  fireEvent.change(field(), { target: { value: 'typed by hand' } });
  expect(hasUnsavedEdits(c.view)).toBe(true);

  await leave();
  const question = document.querySelector('.app-dialog')!;
  expect(question.textContent).toContain('Discard them?');
  expect(document.activeElement?.textContent).toBe('Keep editing');
  // Enter gives the safe answer: nothing changes.
  await act(async () => void fireEvent.keyDown(document.activeElement!, { key: 'Enter' }));
  expect(document.querySelector('.app-dialog')).toBeNull();
  expect(field().value).toBe('typed by hand');
  expect(onClose).not.toHaveBeenCalled();

  await leave();
  await act(async () => void fireEvent.click(document.querySelector('.app-dialog-primary')!));
  if (c.view === 'memory') {
    // Only the editor goes; the view stays, with the focus on Edit.
    expect(stillOpen()).toBe(false);
    expect(onClose).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(document.querySelector('.memory-edit'));
  } else {
    expect(onClose).toHaveBeenCalledTimes(1);
  }
});

test('a form left with nothing typed asks nothing', async () => {
  render(<DialogHost />);
  const onClose = vi.fn();
  render(<ComplaintDialog serverUrl="http://srv" token="tok" onClose={onClose} />);
  fireEvent.keyDown(document.querySelector('.complaint-description')!, { key: 'Escape' });
  expect(onClose).toHaveBeenCalledTimes(1);
  expect(document.querySelector('.app-dialog')).toBeNull();
});
