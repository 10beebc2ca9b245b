import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { RegisterSkillForm } from './RegisterSkillForm';
import { SkillGenerateForm } from './SkillGenerateForm';
import { SkillMdImportForm } from './SkillMdImportForm';
import { SkillFormPanel } from './SkillFormPanel';
import { activateProps } from '../util/activate';

type Form = 'menu' | 'http' | 'md' | 'generate';

export function AddSkillOverlay({
  serverUrl,
  authToken,
  onClose,
  onSuccess,
}: {
  /** HTTP base of the server */
  serverUrl: string;
  authToken: string;
  onClose: () => void;
  onSuccess: () => void;
}) {
  const t = useT();
  const [form, setForm] = useState<Form>('menu');
  // The option whose form was open last gets the focus back on returning.
  const lastForm = useRef<Form | null>(null);
  const cards = useRef(new Map<Form, HTMLDivElement>());
  const back = () => setForm('menu');
  const openForm = (key: Form) => {
    lastForm.current = key;
    setForm(key);
  };
  useEffect(() => {
    if (form === 'menu' && lastForm.current) cards.current.get(lastForm.current)?.focus();
  }, [form]);
  if (form === 'http') return <RegisterSkillForm serverUrl={serverUrl} authToken={authToken} onClose={back} onRegistered={onSuccess} />;
  if (form === 'md') return <SkillMdImportForm serverUrl={serverUrl} authToken={authToken} onClose={back} onImported={onSuccess} />;
  if (form === 'generate')
    return <SkillGenerateForm serverUrl={serverUrl} authToken={authToken} onClose={back} onGenerated={onSuccess} />;

  const options: [Form, string, string, string][] = [
    ['http', '🌐', 'skills.httpSkill', 'skills.httpSkillDesc'],
    ['md', '📝', 'skills.skillMd', 'skills.skillMdDesc'],
    ['generate', '🤖', 'skills.aiGenerate', 'skills.aiGenerateDesc'],
  ];
  return (
    <SkillFormPanel title={t('skills.addSkillTitle')} backLabel={t('skills.back')} onClose={onClose}>
      {options.map(([key, icon, title, desc]) => (
        <div
          key={key}
          ref={(el) => (el ? cards.current.set(key, el) : cards.current.delete(key))}
          className="add-skill-option-card"
          {...activateProps(() => openForm(key))}
        >
          <span className="add-skill-option-icon">{icon}</span>
          <div>
            <div className="add-skill-option-title">{t(title)}</div>
            <div className="add-skill-option-desc">{t(desc)}</div>
          </div>
        </div>
      ))}
    </SkillFormPanel>
  );
}
