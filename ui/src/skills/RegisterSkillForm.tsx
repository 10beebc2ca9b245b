import { useState } from 'react';
import { useT } from '../i18n';
import { postSkillForm, registrationBody, registrationError } from './addSkillApi';
import { SkillFormPanel } from './SkillFormPanel';

export interface AddFormProps {
  /** HTTP base of the server */
  serverUrl: string;
  authToken?: string | null;
}

export function RegisterSkillForm({
  serverUrl,
  authToken,
  onClose,
  onRegistered,
}: AddFormProps & { onClose: () => void; onRegistered: () => void }) {
  const t = useT();
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [endpointUrl, setEndpointUrl] = useState('');
  const [functionName, setFunctionName] = useState('');
  const [functionDescription, setFunctionDescription] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  const unsaved = [name, description, endpointUrl, functionName, functionDescription].some((v) => v.trim() !== '');

  const submit = async () => {
    setError('');
    const input = { name, description, endpointUrl, functionName, functionDescription };
    const problem = registrationError(input);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    const { failure } = await postSkillForm(serverUrl, '/skills/register', registrationBody(input), authToken);
    setBusy(false);
    if (failure) setError(failure);
    else onRegistered();
  };

  return (
    <SkillFormPanel title={t('registerSkill.title')} backLabel={t('registerSkill.back')} onClose={onClose} unsaved={unsaved}>
      <form
        className="register-skill-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy) void submit();
        }}
      >
        {error && <div className="register-skill-error">{error}</div>}
        <label>{t('registerSkill.name')}</label>
        <input aria-label={t('registerSkill.name')} placeholder={t('registerSkill.namePlaceholder')} value={name} onChange={(e) => setName(e.target.value)} />
        <label>{t('registerSkill.description')}</label>
        <textarea
          aria-label={t('registerSkill.description')}
          rows={3}
          placeholder={t('registerSkill.descriptionPlaceholder')}
          value={description}
          onChange={(e) => setDescription(e.target.value)}
        />
        <label>{t('registerSkill.endpoint')}</label>
        <input
          aria-label={t('registerSkill.endpoint')}
          placeholder={t('registerSkill.endpointPlaceholder')}
          value={endpointUrl}
          onChange={(e) => setEndpointUrl(e.target.value)}
        />
        <h4>{t('registerSkill.function')}</h4>
        <label>{t('registerSkill.functionName')}</label>
        <input
          aria-label={t('registerSkill.functionName')}
          placeholder={t('registerSkill.functionNamePlaceholder')}
          value={functionName}
          onChange={(e) => setFunctionName(e.target.value)}
        />
        <label>{t('registerSkill.functionDescription')}</label>
        <input
          aria-label={t('registerSkill.functionDescription')}
          placeholder={t('registerSkill.functionDescriptionPlaceholder')}
          value={functionDescription}
          onChange={(e) => setFunctionDescription(e.target.value)}
        />
        <p className="register-skill-hint">
          {t('registerSkill.hintBefore') + ' '}
          <code>{'{ "function": "<name>", "args": {...} }'}</code>
          {' ' + t('registerSkill.hintAfter')}
        </p>
        <button type="submit" className="register-skill-submit" disabled={busy}>
          {busy ? t('registerSkill.registering') : t('registerSkill.submit')}
        </button>
      </form>
    </SkillFormPanel>
  );
}
