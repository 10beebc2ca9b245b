// The active-skills view in the root view's slot.
import { ActiveSkillsPanel, type OpenclawSkillClient } from '../../skills/ActiveSkillsPanel';
import type { ActiveSkillsProps } from '../props';

function asSkillClient(client: unknown): OpenclawSkillClient | null {
  const c = client as Partial<OpenclawSkillClient> | null;
  return c && typeof c.listSkills === 'function' ? (c as OpenclawSkillClient) : null;
}

export function ActiveSkills(props: ActiveSkillsProps) {
  return (
    <ActiveSkillsPanel
      mode={props.mode}
      ws={props.ws}
      openclawClient={asSkillClient(props.openclawClient)}
      serverUrl={props.serverUrl}
      authToken={props.authToken}
      onBack={props.onBack}
    />
  );
}
