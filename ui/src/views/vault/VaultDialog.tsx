// The vault dialog in the root view's slot.
import { VaultDialog as Dialog } from '../../vault/VaultDialog';
import type { VaultDialogProps } from '../props';

export function VaultDialog(props: VaultDialogProps) {
  return <Dialog {...props} />;
}
