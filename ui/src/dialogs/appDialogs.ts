// Questions and notices of the page, shown one at a time by `DialogHost` in
// the app's own look (never the web engine's built-in dialogs, which block
// the whole page and show foreign chrome).
import { create } from 'zustand';

export type DialogKind = 'confirm' | 'notice';

export interface DialogRequest {
  id: number;
  kind: DialogKind;
  /** Plain text; line breaks are kept. */
  text: string;
  /** Label of the primary button (default: OK). */
  confirmLabel?: string;
  /** Label of the secondary button of a question (default: Cancel). */
  cancelLabel?: string;
  /**
   * The answer a question gives to Enter and holds the focus with: the
   * primary button unless "cancel" (a question whose primary answer throws
   * something away).
   */
  safeAnswer?: 'confirm' | 'cancel';
  resolve: (answer: boolean) => void;
}

interface DialogQueue {
  queue: DialogRequest[];
}

export const useDialogQueue = create<DialogQueue>(() => ({ queue: [] }));

let nextId = 1;

type Labels = { confirmLabel?: string; cancelLabel?: string; safeAnswer?: 'confirm' | 'cancel' };

function open(kind: DialogKind, text: string, labels: Labels): Promise<boolean> {
  return new Promise<boolean>((resolve) => {
    const req: DialogRequest = { id: nextId++, kind, text, ...labels, resolve };
    useDialogQueue.setState((s) => ({ queue: [...s.queue, req] }));
  });
}

/** Asks a yes/no question; true when the user confirms. */
export function askConfirm(text: string, labels: Labels = {}): Promise<boolean> {
  return open('confirm', text, labels);
}

/** Shows a notice; settles when the user closes it. */
export function showNotice(text: string, labels: { confirmLabel?: string } = {}): Promise<void> {
  return open('notice', text, labels).then(() => undefined);
}

/** Answers the dialog in front and shows the next one. */
export function answerDialog(id: number, answer: boolean): void {
  const { queue } = useDialogQueue.getState();
  const req = queue.find((r) => r.id === id);
  if (!req) return;
  useDialogQueue.setState({ queue: queue.filter((r) => r.id !== id) });
  req.resolve(answer);
}
