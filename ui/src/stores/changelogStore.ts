// Placeholder changelog store with its full shape; the updates work fills in refresh and ack.
import { create } from 'zustand';

export interface ChangelogState {
  response: unknown | null;
  lastFetchAt: number;
  pendingPre: unknown | null;
  pendingPost: unknown | null;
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

export const useChangelogStore = create<ChangelogState>()((set) => ({
  response: null,
  lastFetchAt: 0,
  pendingPre: null,
  pendingPost: null,
  hasUnseen: false,
  refresh: async () => {},
  ack: async () => {},
  clearLocalPending: () => set({ pendingPre: null, pendingPost: null }),
}));
