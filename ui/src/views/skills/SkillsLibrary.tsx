// The skills library in the root view's slot.
import { SkillsPanel } from '../../skills/SkillsPanel';
import type { SkillsLibraryProps } from '../props';

export function SkillsLibrary(props: SkillsLibraryProps) {
  return (
    <SkillsPanel
      serverUrl={props.serverUrl}
      authToken={props.authToken}
      ws={props.ws}
      onOpenBacktest={props.onOpenBacktest}
      onClose={props.onClose}
    />
  );
}
