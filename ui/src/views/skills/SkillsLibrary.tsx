// Placeholder skills library; the full one replaces it.
import type { SkillsLibraryProps } from '../props';
import { useT } from '../../i18n';

export function SkillsLibrary(props: SkillsLibraryProps) {
  const t = useT();
  return (
    <div className="skills-panel">
      <h2>{t('skills.title')}</h2>
      <button onClick={props.onClose}>{t('skills.back')}</button>
    </div>
  );
}
