import { useState } from 'react';
import { useT } from '../lib/useT';
import { answerError, errorMessage, postSkillJson } from './addSkillApi';
import type { AddFormProps } from './RegisterSkillForm';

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
      setError('Please describe the skill you want.');
      return;
    }
    setGenerating(true);
    setPreview(null);
    try {
      const answer = await postSkillJson(serverUrl, '/skills/md/generate', { description: description.trim() }, authToken);
      const refused = answerError(answer);
      if (refused) setError(refused);
      else setPreview(answer ?? {});
    } catch (e) {
      setError('Network error: ' + errorMessage(e));
    } finally {
      setGenerating(false);
    }
  };

  const confirm = async () => {
    if (!preview) return;
    setError('');
    setImporting(true);
    try {
      const answer = await postSkillJson(serverUrl, '/skills/md/upload', { content: preview.content }, authToken);
      const refused = answerError(answer);
      if (refused) setError(refused);
      else onGenerated();
    } catch (e) {
      setError('Network error: ' + errorMessage(e));
    } finally {
      setImporting(false);
    }
  };

  return (
    <div className="register-skill-overlay">
      <div className="register-skill-panel">
        <div className="register-skill-header">
          <button type="button" className="register-skill-back" onClick={onClose}>
            ← Back
          </button>
          <h3>{t('skills.aiGenerate')}</h3>
        </div>
        <div className="register-skill-form">
          {error && <div className="register-skill-error">{error}</div>}
          <p>{t('skills.aiGenerateDesc')}</p>
          <label>{t('skills.description')}</label>
          <textarea
            rows={4}
            style={{ minHeight: 80 }}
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
              <label>SKILL.md</label>
              <pre style={{ maxHeight: 200, overflow: 'auto', whiteSpace: 'pre-wrap', wordBreak: 'break-word' }}>
                {preview.content}
              </pre>
              <button
                type="button"
                className="skill-generate-confirm"
                style={{ background: '#22c55e', color: '#fff' }}
                disabled={importing}
                onClick={confirm}
              >
                {importing ? t('skills.importing') : t('skills.confirmImport')}
              </button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
