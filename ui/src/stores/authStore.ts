// The sign-in store, persisted as {state, version 0} under "kestrum-auth".
import { create } from 'zustand';
import { createJSONStorage, persist, type StateStorage } from 'zustand/middleware';
import { AUTH_KEY } from './keys';
import { useSettingsStore } from './settingsStore';
import { storageGet, storageRemove, storageSet } from '../util/safeStorage';

export interface AuthFields {
  userId: string;
  phone: string;
  authToken: string;
  isLoggedIn: boolean;
  createdAt: number | null;
}

export interface LoginData {
  userId: string;
  phone: string;
  token: string;
  createdAt?: number | null;
}

export interface AuthState extends AuthFields {
  login: (data: LoginData) => void;
  logout: () => void;
}

export const authDefaults: AuthFields = {
  userId: '',
  phone: '',
  authToken: '',
  isLoggedIn: false,
  createdAt: null,
};

const safeStorage: StateStorage = {
  getItem: (name) => storageGet(name),
  setItem: (name, value) => {
    storageSet(name, value);
  },
  removeItem: (name) => storageRemove(name),
};

export const useAuthStore = create<AuthState>()(
  persist(
    (set) => ({
      ...authDefaults,
      login: ({ userId, phone, token, createdAt }) => {
        set({
          userId: userId ?? '',
          phone: phone ?? '',
          authToken: token,
          isLoggedIn: true,
          createdAt: typeof createdAt === 'number' ? createdAt : null,
        });
        useSettingsStore.getState().switchUser(userId ?? '');
      },
      logout: () => {
        set({ ...authDefaults });
        useSettingsStore.getState().switchUser('');
      },
    }),
    {
      name: AUTH_KEY,
      version: 0,
      storage: createJSONStorage(() => safeStorage),
      partialize: (s) => ({
        userId: s.userId,
        phone: s.phone,
        authToken: s.authToken,
        isLoggedIn: s.isLoggedIn,
        createdAt: s.createdAt,
      }),
    },
  ),
);
