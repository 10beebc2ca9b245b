// The memory view in the root view's slot (it reads the stores itself).
import { MemoryPanel } from '../../memory/MemoryPanel';
import type { MemoryViewProps } from '../props';

export function MemoryView(props: MemoryViewProps) {
  return <MemoryPanel onClose={props.onClose} />;
}
