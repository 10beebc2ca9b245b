// Placeholder active-skills view; the full one replaces it.
import type { ActiveSkillsProps } from '../props';
import { useT } from '../../i18n';

export function ActiveSkills(props: ActiveSkillsProps) {
  const t = useT();
  return (
    <div className="active-skills">
      <h2>{t('chat.mySkills')}</h2>
      <button onClick={props.onBack}>{t('chat.backToChat')}</button>
    </div>
  );
}
