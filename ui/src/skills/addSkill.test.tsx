import { act, fireEvent, render, screen } from '@testing-library/react';
import { AddSkillOverlay } from './AddSkillOverlay';
import { registrationBody, registrationError } from './addSkillApi';

const h = vi.hoisted(() => ({ invoke: vi.fn() }));
vi.mock('../i18n', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../i18n')>()),
  useT: () => (k: string, p?: Record<string, unknown>) => (p ? `${k}:${JSON.stringify(p)}` : k),
}));
vi.mock('../native/ipc', () => ({ invoke: (...a: unknown[]) => h.invoke(...a) }));

const form = { name: 'my-skill', description: ' d ', endpointUrl: ' https://e/x ', functionName: ' run ', functionDescription: '' };

test.each<[Partial<typeof form>, string]>([
  [{}, ''],
  [{ name: ' my-skill' }, 'Skill name must contain only lowercase letters, digits, and hyphens.'],
  [{ name: 'my-skill ' }, 'Skill name must contain only lowercase letters, digits, and hyphens.'],
  [{ name: 'My-Skill' }, 'Skill name must contain only lowercase letters, digits, and hyphens.'],
  [{ name: 'my_skill' }, 'Skill name must contain only lowercase letters, digits, and hyphens.'],
  [{ name: 'a-1-b2' }, ''],
  [{ name: 'x'.repeat(300) }, ''],
  [{ name: '  ' }, 'Name, endpoint URL, and at least one function are required.'],
  [{ endpointUrl: '' }, 'Name, endpoint URL, and at least one function are required.'],
  [{ functionName: ' ' }, 'Name, endpoint URL, and at least one function are required.'],
])('registration check %j -> %j', (over, want) => {
  expect(registrationError({ ...form, ...over })).toBe(want);
});

test('registration JSON: trimmed, key order, function name as missing description', () => {
  expect(JSON.stringify(registrationBody(form))).toBe(
    '{"name":"my-skill","description":"d","endpointUrl":"https://e/x","functions":[{"name":"run","description":"run",' +
      '"parameters":{"type":"object","properties":{"input":{"type":"string","description":"Input for the function"}},"required":["input"]}}]}',
  );
});

function openOverlay() {
  const onClose = vi.fn();
  const onSuccess = vi.fn();
  const utils = render(<AddSkillOverlay serverUrl="http://srv:3100" authToken="tok" onClose={onClose} onSuccess={onSuccess} />);
  return { ...utils, onClose, onSuccess };
}

beforeEach(() => {
  h.invoke.mockReset();
});

test('menu offers three forms; back returns to the menu', () => {
  const o = openOverlay();
  expect(o.container.querySelectorAll('.add-skill-option-card')).toHaveLength(3);
  fireEvent.click(screen.getByText('skills.skillMd'));
  expect(screen.getByText('skills.skillMdTitle')).toBeTruthy();
  fireEvent.click(screen.getByText(/skills.back/));
  expect(o.container.querySelectorAll('.add-skill-option-card')).toHaveLength(3);
  expect(o.onClose).not.toHaveBeenCalled();
  fireEvent.click(screen.getByText(/skills.back/));
  expect(o.onClose).toHaveBeenCalled();
});

test.each<[string, () => Promise<unknown>, string | null]>([
  ['answer with error', () => Promise.resolve('{"error":"Name taken"}'), 'Name taken'],
  ['failed call', () => Promise.reject('connection refused'), 'Network error: connection refused'],
  ['not JSON', () => Promise.resolve('<html>'), 'Network error: '],
  ['success', () => Promise.resolve('{"ok":true}'), null],
])('HTTP skill form: %s', async (_n, reply, error) => {
  h.invoke.mockImplementation(reply);
  const o = openOverlay();
  fireEvent.click(screen.getByText('skills.httpSkill'));
  const inputs = o.container.querySelectorAll<HTMLInputElement>('.register-skill-form input');
  fireEvent.change(inputs[0], { target: { value: 'my-skill' } });
  fireEvent.change(inputs[1], { target: { value: 'https://e/x' } });
  fireEvent.change(inputs[2], { target: { value: 'run' } });
  await act(async () => {
    fireEvent.click(screen.getByText('registerSkill.submit'));
  });
  expect(h.invoke.mock.calls[0][0]).toBe('http_fetch');
  expect(h.invoke.mock.calls[0][1].url).toBe('http://srv:3100/skills/register');
  expect(h.invoke.mock.calls[0][1].authToken).toBe('tok');
  if (error === null) {
    expect(o.onSuccess).toHaveBeenCalled();
  } else {
    expect(o.container.querySelector('.register-skill-error')!.textContent).toContain(error);
    expect(inputs[0].value).toBe('my-skill');
    expect(o.onSuccess).not.toHaveBeenCalled();
  }
});

test('HTTP skill form: the fields form one form whose submission (Enter in a field) registers', async () => {
  h.invoke.mockImplementation(() => Promise.resolve('{"ok":true}'));
  const o = openOverlay();
  fireEvent.click(screen.getByText('skills.httpSkill'));
  const inputs = o.container.querySelectorAll<HTMLInputElement>('.register-skill-form input');
  // The form opens with the focus in its first field.
  expect(document.activeElement).toBe(inputs[0]);
  fireEvent.change(inputs[0], { target: { value: 'my-skill' } });
  fireEvent.change(inputs[1], { target: { value: 'https://e/x' } });
  fireEvent.change(inputs[2], { target: { value: 'run' } });
  expect(inputs[2].form).toBe(o.container.querySelector('form.register-skill-form'));
  expect(inputs[2].form!.querySelector('button[type=submit]')).toBeTruthy();
  await act(async () => {
    fireEvent.submit(inputs[2].form!);
  });
  expect(h.invoke).toHaveBeenCalledTimes(1);
  expect(o.onSuccess).toHaveBeenCalled();
});

test('HTTP skill form refuses locally without a call', async () => {
  const o = openOverlay();
  fireEvent.click(screen.getByText('skills.httpSkill'));
  fireEvent.click(screen.getByText('registerSkill.submit'));
  expect(o.container.querySelector('.register-skill-error')!.textContent).toBe(
    'Name, endpoint URL, and at least one function are required.',
  );
  expect(h.invoke).not.toHaveBeenCalled();
});

test('SKILL.md: file choice, then typing hides the file line; empty content refused; errors shown alone', async () => {
  const o = openOverlay();
  fireEvent.click(screen.getByText('skills.skillMd'));
  fireEvent.click(screen.getByText('skills.importBtn'));
  expect(o.container.querySelector('.register-skill-error')!.textContent).toBe('skills.contentRequired');
  const file = new File(['---\nname: a\n---\nbody'], 'a.md', { type: 'text/markdown' });
  const input = o.container.querySelector<HTMLInputElement>('input[type=file]')!;
  expect(input.accept).toBe('.md,.markdown,.txt,text/markdown,text/plain');
  await act(async () => {
    fireEvent.change(input, { target: { files: [file] } });
    await new Promise((r) => setTimeout(r, 20));
  });
  const editor = o.container.querySelector('textarea')!;
  expect(editor.value).toBe('---\nname: a\n---\nbody');
  expect(screen.getByText('skills.fileSelected:{"name":"a.md"}')).toBeTruthy();
  fireEvent.change(editor, { target: { value: editor.value + '\nmore  ' } });
  expect(screen.queryByText(/skills.fileSelected/)).toBeNull();
  expect(editor.value).toBe('---\nname: a\n---\nbody\nmore  ');

  h.invoke.mockImplementationOnce(() => Promise.reject('offline'));
  await act(async () => {
    fireEvent.click(screen.getByText('skills.importBtn'));
  });
  expect(o.container.querySelector('.register-skill-error')!.textContent).toBe('offline');
  expect(JSON.parse(h.invoke.mock.calls[0][1].body)).toEqual({ content: '---\nname: a\n---\nbody\nmore' });

  h.invoke.mockImplementationOnce(() => Promise.resolve('{}'));
  await act(async () => {
    fireEvent.click(screen.getByText('skills.importBtn'));
  });
  expect(o.onSuccess).toHaveBeenCalled();
});

test('generate: empty refused, preview shown, failed confirm keeps it, confirm uploads content as received', async () => {
  const o = openOverlay();
  fireEvent.click(screen.getByText('skills.aiGenerate'));
  fireEvent.click(screen.getByText('skills.generateBtn'));
  expect(o.container.querySelector('.register-skill-error')!.textContent).toBe('skills.describeRequired');
  fireEvent.change(o.container.querySelector('textarea')!, { target: { value: '  track my runs  ' } });
  h.invoke.mockImplementationOnce(() =>
    Promise.resolve(JSON.stringify({ content: '  # runs\n', parsed: { emoji: '🏃', name: 'runs', description: 'Track runs' } })),
  );
  await act(async () => {
    fireEvent.click(screen.getByText('skills.generateBtn'));
  });
  expect(JSON.parse(h.invoke.mock.calls[0][1].body)).toEqual({ description: 'track my runs' });
  expect(h.invoke.mock.calls[0][1].url).toBe('http://srv:3100/skills/md/generate');
  expect(screen.getByText('Track runs')).toBeTruthy();

  h.invoke.mockImplementationOnce(() => Promise.resolve('{"error":"Duplicate"}'));
  await act(async () => {
    fireEvent.click(screen.getByText('skills.confirmImport'));
  });
  expect(o.container.querySelector('.register-skill-error')!.textContent).toBe('Duplicate');
  expect(screen.getByText('Track runs')).toBeTruthy();
  expect(JSON.parse(h.invoke.mock.calls[1][1].body)).toEqual({ content: '  # runs\n' });

  h.invoke.mockImplementationOnce(() => Promise.resolve('{"ok":true}'));
  await act(async () => {
    fireEvent.click(screen.getByText('skills.confirmImport'));
  });
  expect(o.onSuccess).toHaveBeenCalled();
});

test('generate: a failed call reads "Network error: "', async () => {
  const o = openOverlay();
  fireEvent.click(screen.getByText('skills.aiGenerate'));
  fireEvent.change(o.container.querySelector('textarea')!, { target: { value: 'x' } });
  h.invoke.mockImplementationOnce(() => Promise.reject('timeout'));
  await act(async () => {
    fireEvent.click(screen.getByText('skills.generateBtn'));
  });
  expect(o.container.querySelector('.register-skill-error')!.textContent).toBe('Network error: timeout');
});

test('SKILL.md: a file that cannot be read shows the reader error', async () => {
  const o = openOverlay();
  fireEvent.click(screen.getByText('skills.skillMd'));
  const orig = FileReader.prototype.readAsText;
  FileReader.prototype.readAsText = function (this: FileReader) {
    Object.defineProperty(this, 'error', { value: new DOMException('denied', 'NotReadableError') });
    setTimeout(() => this.onerror?.(new ProgressEvent('error') as ProgressEvent<FileReader>), 0);
  };
  await act(async () => {
    fireEvent.change(o.container.querySelector('input[type=file]')!, { target: { files: [new File(['x'], 'x.md')] } });
    await new Promise((r) => setTimeout(r, 20));
  });
  FileReader.prototype.readAsText = orig;
  expect(o.container.querySelector('.register-skill-error')!.textContent).toBe('skills.readFileFailed:{"error":"denied"}');
  expect(o.container.querySelector('textarea')!.value).toBe('');
});
