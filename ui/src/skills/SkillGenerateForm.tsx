import { useState } from 'react';
import { useT } from '../i18n';
import { postSkillForm } from './addSkillApi';
import type { AddFormProps } from './RegisterSkillForm';
import { SkillFormPanel } from './SkillFormPanel';

interface Generated {
  content?: string;
  parsed?: { emoji?: string; name?: string; description?: string };
}

export function SkillGenerateForm({
  serverUrl,
  authToken,
  onClose,
  onGenerated,
}: AddFormProps & { onClose: () => void; onGenerated: () => void }) {
  const t = useT();
  const [description, setDescription] = useState('');
  const [preview, setPreview] = useState<Generated | null>(null);
  const [error, setError] = useState('');
  const [generating, setGenerating] = useState(false);
  const [importing, setImporting] = useState(false);

  const generate = async () => {
    setError('');
    if (!description.trim()) {
      setError(t('skills.describeRequired'));
      return;
    }
    setGenerating(true);
    setPreview(null);
    const { answer, failure } = await postSkillForm(serverUrl, '/skills/md/generate', { description: description.trim() }, authToken);
    setGenerating(false);
    if (failure) setError(failure);
    else setPreview(answer ?? {});
  };

  const confirm = async () => {
    if (!preview) return;
    setError('');
    setImporting(true);
    const { failure } = await postSkillForm(serverUrl, '/skills/md/upload', { content: preview.content }, authToken);
    setImporting(false);
    if (failure) setError(failure);
    else onGenerated();
  };

  return (
    <SkillFormPanel
      title={t('skills.aiGenerate')} backLabel={t('skills.aiGenerateBack')}
      onClose={onClose}
      unsaved={description.trim() !== '' || preview !== null}
    >
      <div className="register-skill-form">
        {error && <div className="register-skill-error">{error}</div>}
        <p>{t('skills.aiGenerateDesc')}</p>
        <label>{t('skills.description')}</label>
        <textarea
          className="skill-generate-description"
          rows={4}
          placeholder={t('skills.generatePromptPlaceholder')}
          value={description}
          disabled={generating}
          onChange={(e) => setDescription(e.target.value)}
        />
        <button type="button" className="register-skill-submit" disabled={generating} onClick={generate}>
          {generating ? t('skills.generating') : t('skills.generateBtn')}
        </button>
        {preview && (
          <div className="skill-generate-preview">
            <h4>{t('skills.previewTitle')}</h4>
            <div className="skill-generate-card">
              {preview.parsed?.emoji && <span>{preview.parsed.emoji}</span>}
              <strong>{preview.parsed?.name}</strong>
              <div>{preview.parsed?.description}</div>
            </div>
            <label>{t('skills.skillMd')}</label>
            <pre>
              {preview.content}
            </pre>
            <button
              type="button"
              className="skill-generate-confirm"
              disabled={importing}
              onClick={confirm}
            >
              {importing ? t('skills.importing') : t('skills.confirmImport')}
            </button>
          </div>
        )}
      </div>
    </SkillFormPanel>
  );
}
