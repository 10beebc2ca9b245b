// The vault dialog of the root view: opened by the server's password request
// in set-up or unlock form, closed by an unlock or a lock, showing the
// server's vault errors and a failed send. What an unlock or a lock does to
// the chat is the chat's own (`vaultUnlocked`, `vaultLocked`).
import { useEffect, useState } from 'react';
import type { NativeLinkApi } from '../link/useNativeLink';

export interface VaultDialogState {
  open: boolean;
  /** Set-up form (first use) instead of the unlock form. */
  isSetup: boolean;
  error: string | null;
}

export interface Vault extends VaultDialogState {
  /** Sends the password with the dialog's form; a failed send becomes the dialog's error. */
  submit: (password: string, confirmPassword?: string) => void;
  close: () => void;
}

/** What the vault asks of the chat (the chat's hook gives it). */
export interface VaultChat {
  /** The server's unlock, with its message. */
  vaultUnlocked: (message: string) => void;
  vaultLocked: () => void;
  /** Ends the reply still arriving when the prompt is closed (as Stop does). */
  stop?: () => void;
  streamingText?: string | null;
}

const closed = (v: VaultDialogState): VaultDialogState => ({ ...v, open: false, error: null });

export function useVault(
  ws: NativeLinkApi,
  chat: VaultChat,
): Vault {
  const [vault, setVault] = useState<VaultDialogState>({ open: false, isSetup: false, error: null });
  const { vaultUnlocked, vaultLocked } = chat;

  // The link object's methods never change, so the listeners are set once.
  useEffect(() => {
    ws.setOnVaultPasswordRequest((isFirstTime) => setVault({ open: true, isSetup: isFirstTime, error: null }));
    ws.setOnVaultUnlocked((message) => {
      setVault(closed);
      vaultUnlocked(message);
    });
    ws.setOnVaultLocked(() => {
      setVault(closed);
      vaultLocked();
    });
    ws.setOnVaultError((text) => setVault((v) => ({ ...v, error: text })));
    return () => {
      ws.setOnVaultPasswordRequest(null);
      ws.setOnVaultUnlocked(null);
      ws.setOnVaultLocked(null);
      ws.setOnVaultError(null);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the link object's methods never change.
  }, [vaultUnlocked, vaultLocked]);

  const submit = (password: string, confirmPassword?: string) => {
    setVault((v) => ({ ...v, error: null }));
    ws.sendVaultPassword(password, confirmPassword, vault.isSetup).catch((e: unknown) =>
      setVault((v) => ({ ...v, error: typeof e === 'string' ? e : String((e as Error)?.message ?? e) })),
    );
  };

  // The reply that asked for the password cannot come without it: closing
  // the prompt ends that reply as Stop does, so the input is free again.
  const close = () => {
    setVault(closed);
    if (chat.streamingText !== null && chat.streamingText !== undefined) chat.stop?.();
  };

  return { ...vault, submit, close };
}
