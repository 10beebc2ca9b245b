// Placeholder update checker; the full one (changelog and update dialogs) replaces it.
import type { UpdateCheckerProps } from '../props';

export function UpdateChecker(_props: UpdateCheckerProps) {
  return null;
}
