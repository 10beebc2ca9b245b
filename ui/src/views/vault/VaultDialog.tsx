// Placeholder vault dialog; the full one replaces it.
import { useState } from 'react';
import type { VaultDialogProps } from '../props';

export function VaultDialog(props: VaultDialogProps) {
  const [pw, setPw] = useState('');
  const [confirm, setConfirm] = useState('');
  return (
    <div className="vault-overlay" onClick={props.onClose}>
      <div className="vault-dialog" onClick={(e) => e.stopPropagation()}>
        <input type="password" value={pw} onChange={(e) => setPw(e.target.value)} />
        {props.isSetup && <input type="password" value={confirm} onChange={(e) => setConfirm(e.target.value)} />}
        {props.error && <div className="vault-error">{props.error}</div>}
        <button onClick={() => props.onSubmit(pw, props.isSetup ? confirm : undefined)}>OK</button>
        <button onClick={props.onClose}>×</button>
      </div>
    </div>
  );
}
