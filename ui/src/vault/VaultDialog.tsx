import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useEscapeLayer } from '../dialogs/escapeLayer';
import '../styles/views.css';

export interface VaultDialogProps {
  isSetup: boolean;
  /** Error from outside (server or failed send); wins over the local one. */
  error?: string | null;
  onSubmit: (password: string, confirmPassword?: string) => void;
  onClose: () => void;
}

/** Local check of the vault form; returns the error text or null. */
export function vaultFormError(isSetup: boolean, password: string, confirm: string): string | null {
  if (!password) return '请输入密码';
  if (isSetup) {
    if (password.length < 4) return '密码至少4位';
    if (password !== confirm) return '两次密码不一致';
  }
  return null;
}

// The private mode's texts are Chinese in both page languages.
export function VaultDialog({ isSetup, error, onSubmit, onClose }: VaultDialogProps) {
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [localError, setLocalError] = useState('');
  const first = useRef<HTMLInputElement>(null);

  useEscapeLayer(onClose);

  useEffect(() => {
    first.current?.focus();
  }, []);

  // A refused password stays in the field selected, so typing replaces it.
  useEffect(() => {
    if (!error || !first.current) return;
    first.current.focus();
    first.current.select();
  }, [error]);

  const submit = () => {
    const problem = vaultFormError(isSetup, password, confirm);
    if (problem) {
      setLocalError(problem);
      return;
    }
    if (isSetup) onSubmit(password, confirm);
    else onSubmit(password);
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      submit();
    }
  };

  const shownError = error || localError;

  return (
    <div className="vault-overlay" onClick={onClose}>
      <div className="vault-dialog" onClick={(e) => e.stopPropagation()}>
        <div className="vault-icon">
          {isSetup ? '🔐' : '🔒'}
        </div>
        <h3 className="vault-title">
          {isSetup ? '设置秘洞密码' : '输入秘洞密码'}
        </h3>
        {isSetup && <p className="vault-hint">首次使用，请设置一个密码保护你的私密空间</p>}
        <input
          ref={first}
          type="password"
          className="vault-input"
          placeholder={isSetup ? '设置密码（至少4位）' : '输入密码'}
          value={password}
          onChange={(e) => {
            setPassword(e.target.value);
            setLocalError('');
          }}
          onKeyDown={onKey}
        />
        {isSetup && (
          <input
            type="password"
            className="vault-input"
            placeholder="确认密码"
            value={confirm}
            onChange={(e) => {
              setConfirm(e.target.value);
              setLocalError('');
            }}
            onKeyDown={onKey}
          />
        )}
        {shownError && (
          <div className="vault-error">
            {shownError}
          </div>
        )}
        <div className="vault-buttons">
          <button type="button" className="vault-cancel" onClick={onClose}>
            取消
          </button>
          <button type="button" className="vault-submit" onClick={submit}>
            {isSetup ? '设置并进入' : '解锁'}
          </button>
        </div>
      </div>
    </div>
  );
}
