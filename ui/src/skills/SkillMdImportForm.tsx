import { useRef, useState } from 'react';
import { useT } from '../i18n';
import { postSkillForm } from './addSkillApi';
import type { AddFormProps } from './RegisterSkillForm';
import { SkillFormPanel } from './SkillFormPanel';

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
      setError(t('skills.readFileFailed', { error: msg || t('skills.unknownError') }));
    }
  };

  const submit = async () => {
    setError('');
    if (!content.trim()) {
      setError(t('skills.contentRequired'));
      return;
    }
    setBusy(true);
    const { failure } = await postSkillForm(serverUrl, '/skills/md/upload', { content: content.trim() }, authToken, '');
    setBusy(false);
    if (failure) setError(failure);
    else onImported();
  };

  return (
    <SkillFormPanel title={t('skills.skillMdTitle')} backLabel={t('skills.back')} onClose={onClose} unsaved={content.trim() !== ''}>
      <div className="register-skill-form">
        {error && <div className="register-skill-error">{error}</div>}
        <p>{t('skills.skillMdIntro')}</p>
        <input
          ref={fileInput}
          type="file"
          className="skill-md-file-input"
          accept=".md,.markdown,.txt,text/markdown,text/plain"
          onChange={(e) => {
            void onFile(e.target.files?.[0]);
            e.target.value = '';
          }}
        />
        <button
          type="button"
          className="skill-md-file-btn"
          onClick={() => fileInput.current?.click()}
        >
          📄 {t('skills.chooseFile')}
        </button>
        {fileName !== null && <div className="skill-md-file-name">{t('skills.fileSelected', { name: fileName })}</div>}
        <label>{t('skills.skillMdLabel')}</label>
        <textarea
          className="skill-md-content"
          rows={12}
          placeholder={t('skills.skillMdSample')}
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
    </SkillFormPanel>
  );
}
