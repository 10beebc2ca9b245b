// What the changelog service says to show: a newer version ("pre") or what
// is new after an update ("post"). Refreshed at start and on window focus
// (at most once per 300 s unless forced); acknowledgements refresh at once.
import { create } from 'zustand';
import { serviceJson, serviceText } from '../service/client';
import { log } from '../link/logger';

export type LocalisedItems = { zh?: (string | { title: string; detail?: string })[]; en?: (string | { title: string; detail?: string })[] };

export interface ChangelogEntry {
  version: string;
  force_update?: boolean;
  changelog?: LocalisedItems;
  tarvel_message?: { zh?: string; en?: string };
}

export interface ChangelogResponse {
  versions?: ChangelogEntry[];
  should_show_pre?: boolean;
  should_show_post?: boolean;
  latest_version?: string;
}

export interface ChangelogState {
  response: ChangelogResponse | null;
  lastFetchAt: number;
  pendingPre: ChangelogEntry | null;
  pendingPost: ChangelogEntry | null;
  hasUnseen: boolean;
  refresh: (o: { serverUrl: string; token: string; currentVersion: string; force?: boolean }) => Promise<void>;
  ack: (o: {
    serverUrl: string;
    token: string;
    version: string;
    mode: 'pre' | 'post';
    action?: string;
    currentVersion: string;
  }) => Promise<void>;
  clearLocalPending: () => void;
}

export const REFRESH_INTERVAL_MS = 300_000;

let clock: () => number = () => Date.now();

/** Replaces the clock (tests; the transport is the service client's, `setServiceFetch`). */
export function setChangelogClock(c: (() => number) | null) {
  clock = c ?? (() => Date.now());
}

export const useChangelogStore = create<ChangelogState>()((set, get) => ({
  response: null,
  lastFetchAt: 0,
  pendingPre: null,
  pendingPost: null,
  hasUnseen: false,

  refresh: async ({ serverUrl, token, currentVersion, force }) => {
    const startedAt = clock();
    if (!force && startedAt - get().lastFetchAt < REFRESH_INTERVAL_MS) return;
    let response: ChangelogResponse;
    try {
      const parsed = await serviceJson(serverUrl, '/api/changelog?platform=desktop&since=' + encodeURIComponent(currentVersion), {
        method: 'GET',
        token: token ? token : undefined,
      });
      if (!parsed || typeof parsed !== 'object') throw new Error('unreadable changelog answer');
      response = parsed;
    } catch (e) {
      log.info('[Changelog] fetch error:', e);
      return;
    }
    const first = Array.isArray(response.versions) && response.versions.length > 0 ? response.versions[0] : null;
    const pendingPre = response.should_show_pre === true ? first : null;
    const pendingPost = response.should_show_post === true ? first : null;
    set({ response, lastFetchAt: startedAt, pendingPre, pendingPost, hasUnseen: !!(pendingPre || pendingPost) });
  },

  ack: async ({ serverUrl, token, version, mode, action, currentVersion }) => {
    if (token) {
      const body: Record<string, string> = { version, platform: 'desktop', mode };
      if (action) body.action = action;
      try {
        await serviceText(serverUrl, '/api/changelog/ack', { method: 'POST', body, token });
      } catch (e) {
        log.info('[Changelog] ack error:', e);
      }
    }
    await get().refresh({ serverUrl, token, currentVersion, force: true });
  },

  clearLocalPending: () => set({ pendingPre: null, pendingPost: null }),
}));
