import { useRef, useState } from 'react';
import { useT } from '../lib/useT';
import { answerError, errorMessage, postSkillJson } from './addSkillApi';
import type { AddFormProps } from './RegisterSkillForm';

const SAMPLE = ['# skill-name', '', 'Description of the skill...', '', '## functions', '', '### my_function', '', 'What it does...'].join(
  '\n',
);

function readAsText(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(file);
  });
}

export function SkillMdImportForm({
  serverUrl,
  authToken,
  onClose,
  onImported,
}: AddFormProps & { onClose: () => void; onImported: () => void }) {
  const t = useT();
  const [content, setContent] = useState('');
  const [fileName, setFileName] = useState<string | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  const onFile = async (file: File | undefined) => {
    if (!file) return;
    try {
      const text = await readAsText(file);
      setContent(text);
      setFileName(file.name);
    } catch (e) {
      const msg = e && typeof (e as { message?: unknown }).message === 'string' && (e as Error).message;
      setError('Failed to read file: ' + (msg || 'Unknown error'));
    }
  };

  const submit = async () => {
    setError('');
    if (!content.trim()) {
      setError(t('skills.contentRequired'));
      return;
    }
    setBusy(true);
    try {
      const answer = await postSkillJson(serverUrl, '/skills/md/upload', { content: content.trim() }, authToken);
      const refused = answerError(answer);
      if (refused) setError(refused);
      else onImported();
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="register-skill-overlay">
      <div className="register-skill-panel">
        <div className="register-skill-header">
          <button type="button" className="register-skill-back" onClick={onClose}>
            ← {t('skills.back')}
          </button>
          <h3>{t('skills.skillMdTitle')}</h3>
        </div>
        <div className="register-skill-form">
          {error && <div className="register-skill-error">{error}</div>}
          <p>{t('skills.skillMdIntro')}</p>
          <input
            ref={fileInput}
            type="file"
            accept=".md,.markdown,.txt,text/markdown,text/plain"
            style={{ display: 'none' }}
            onChange={(e) => {
              void onFile(e.target.files?.[0]);
              e.target.value = '';
            }}
          />
          <button
            type="button"
            className="skill-md-file-btn"
            style={{ border: '1px dashed #6c63ff' }}
            onClick={() => fileInput.current?.click()}
          >
            📄 {t('skills.chooseFile')}
          </button>
          {fileName !== null && <div className="skill-md-file-name">{t('skills.fileSelected', { name: fileName })}</div>}
          <label>{t('skills.skillMdLabel')}</label>
          <textarea
            rows={12}
            style={{ fontFamily: 'monospace', minHeight: 200 }}
            placeholder={SAMPLE}
            value={content}
            onChange={(e) => {
              setContent(e.target.value);
              setFileName(null);
            }}
          />
          <p className="register-skill-hint">{t('skills.skillMdHint')}</p>
          <button type="button" className="register-skill-submit" disabled={busy} onClick={submit}>
            {busy ? t('skills.importing') : t('skills.importBtn')}
          </button>
        </div>
      </div>
    </div>
  );
}
