// The window shell's updater and process plugins as the page uses them.
import type { AppUpdate } from '../native/commands';
import { Channel, invoke } from '../native/ipc';
import { log } from '../link/logger';

export type { AppUpdate };

export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data?: { chunkLength?: number } }
  | { event: 'Finished'; data?: unknown };

export interface UpdaterApi {
  check: () => Promise<AppUpdate | null>;
  downloadAndInstall: (update: AppUpdate, onEvent: (e: DownloadEvent) => void) => Promise<void>;
  relaunch: () => Promise<void>;
  /** Lets the native updater drop an update the page no longer holds. */
  release?: (update: AppUpdate) => Promise<void>;
}

export const shellUpdater: UpdaterApi = {
  check: async () => {
    const r = await invoke('plugin:updater|check', {});
    return r && r.available ? r : null;
  },
  downloadAndInstall: async (update, onEvent) => {
    const ch = new Channel<DownloadEvent>(onEvent);
    try {
      await invoke('plugin:updater|download_and_install', { rid: update.rid, onEvent: ch });
    } finally {
      ch.close();
    }
  },
  relaunch: async () => {
    await invoke('plugin:process|restart', {});
  },
  release: async (update) => {
    await invoke('plugin:resources|close', { rid: update.rid });
  },
};

/** Text of a thrown value: its message, or the value itself when it is text. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

/** "B" below 1 KiB, "KB" below 1 MiB (one decimal), else "MB". */
export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

export type UpdatePhase = 'idle' | 'downloading' | 'installing' | 'done' | 'error';

export interface UpdateProgress {
  phase: UpdatePhase;
  fraction: number;
  downloaded: number;
  total: number;
  /** A translation key: appUpdate.errorSignature or appUpdate.errorNetwork. */
  errorKey: string | null;
}

export const IDLE_PROGRESS: UpdateProgress = { phase: 'idle', fraction: 0, downloaded: 0, total: 0, errorKey: null };

export const RESTART_DELAY_MS = 600;

/** Runs download-and-install, reporting each state; restarts 600 ms after success. */
export async function runUpdate(
  update: AppUpdate,
  api: UpdaterApi,
  onState: (s: UpdateProgress) => void,
  schedule: (fn: () => void, ms: number) => void = (fn, ms) => void setTimeout(fn, ms),
): Promise<void> {
  let s: UpdateProgress = { phase: 'downloading', fraction: 0, downloaded: 0, total: 0, errorKey: null };
  const emit = (next: Partial<UpdateProgress>) => {
    s = { ...s, ...next };
    onState(s);
  };
  emit({});
  try {
    await api.downloadAndInstall(update, (e) => {
      if (e.event === 'Started') {
        const len = e.data?.contentLength;
        emit({ total: typeof len === 'number' && len > 0 ? len : 0 });
      } else if (e.event === 'Progress') {
        const downloaded = s.downloaded + (e.data?.chunkLength ?? 0);
        emit({ downloaded, fraction: s.total > 0 ? downloaded / s.total : 0 });
      } else if (e.event === 'Finished') {
        emit({ fraction: 1, phase: 'installing' });
      }
    });
    emit({ phase: 'done' });
    schedule(() => {
      api.relaunch().catch((e) => log.info('[UpdateModal] restart error:', e));
    }, RESTART_DELAY_MS);
  } catch (e) {
    const text = errorText(e);
    log.info('[UpdateModal] error:', e);
    emit({
      phase: 'error',
      errorKey: text.toLowerCase().includes('signature') ? 'appUpdate.errorSignature' : 'appUpdate.errorNetwork',
    });
  }
}
