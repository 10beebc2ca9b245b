import { useEffect, useRef, useState } from 'react';
import { errorText } from '../link/logToNative';
import { logIgnored } from '../link/logger';
import { useSession } from '../stores/session';
import { leaveAsking, useUnsavedEdits } from '../app/unsavedEdits';
import { useFocusIfLost } from '../util/focus';
import { useT } from '../i18n';
import { auditInfo, displayDescription, displayName, functionDescription, permissionTexts } from './skillTexts';
import { DEFAULT_CATEGORY } from './skillFilter';
import type { SkillConfigField, SkillLibraryEntry, SkillLink } from './types';

export interface SkillDetailPanelProps {
  skill: SkillLibraryEntry;
  onClose: () => void;
  onInstall: (name: string) => void;
  onUninstall: (name: string) => void;
  ws?: SkillLink | null;
}


// Configuration values can hold secrets: nothing here logs them.
export function SkillDetailPanel({ skill, onClose, onInstall, onUninstall, ws }: SkillDetailPanelProps) {
  const t = useT();
  const { locale } = useSession();
  const installed = skill.installed === true;
  const [fields, setFields] = useState<SkillConfigField[]>([]);
  const [savedConfig, setSavedConfig] = useState<Record<string, unknown>>({});
  const [values, setValues] = useState<Record<string, unknown>>({});
  const [loading, setLoading] = useState(false);
  const [revealed, setRevealed] = useState<Record<string, boolean>>({});
  const [savedMark, setSavedMark] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(savedTimer.current), []);

  // the link object may be a fresh value on every render: follow it by ref
  const link = useRef(ws);
  link.current = ws;
  const hasLink = !!ws;

  useEffect(() => {
    const ws = link.current;
    if (!installed || !ws) return;
    const name = skill.name;
    setLoading(true);
    ws.setOnSkillConfig((payload) => {
      if (!payload || payload.skillName !== name) return;
      const cfg =
        payload.config && typeof payload.config === 'object' && !Array.isArray(payload.config)
          ? (payload.config as Record<string, unknown>)
          : {};
      setFields(Array.isArray(payload.fields) ? (payload.fields as SkillConfigField[]) : []);
      setSavedConfig(cfg);
      setValues(cfg);
      setLoading(false);
    });
    ws.requestSkillConfig(name).catch(logIgnored(`request_skill_config ${name}`));
    return () => ws.setOnSkillConfig(null);
  }, [skill.name, installed, hasLink]);

  const changed = JSON.stringify(values) !== JSON.stringify(savedConfig);
  // Values typed and not saved: leaving the detail or the view asks first.
  const unsaved = installed && changed;
  useUnsavedEdits('skills', unsaved);
  // "Saved" only once the app has sent the values; a failure says so and
  // keeps the edits, so the user can try again.
  const save = () => {
    const ws = link.current;
    if (!ws || saving) return;
    const sent = values;
    setSaving(true);
    setSaveError(null);
    ws.saveSkillConfig(skill.name, sent).then(
      () => {
        setSaving(false);
        setSavedConfig(sent);
        setSavedMark(true);
        clearTimeout(savedTimer.current);
        savedTimer.current = setTimeout(() => setSavedMark(false), 2000);
      },
      (e) => {
        setSaving(false);
        setSavedMark(false);
        setSaveError(errorText(e));
      },
    );
  };

  // Install and Uninstall take each other's place: the focus goes along.
  const actionButton = useRef<HTMLButtonElement>(null);
  useFocusIfLost(actionButton, installed);

  const audit = auditInfo(skill.audit);
  const readonly = installed && skill.isDefault === true && (skill.visibility === 'public' || skill.visibility === undefined);
  const perms = skill.permissions ?? [];
  const fns = skill.functions ?? [];
  const envs = skill.environments ?? [];

  return (
    <div className="skill-detail-panel">
      <div className="skill-detail-header">
        <button type="button" className="skill-detail-back" onClick={() => leaveAsking(unsaved, onClose)}>
          ← {t('skillDetail.back')}
        </button>
        <h2>{t('skillDetail.title')}</h2>
      </div>
      <div className="skill-detail-hero">
        <span className="skill-detail-icon">{skill.emoji || '🔧'}</span>
        <div>
          <div className="skill-detail-name">{displayName(skill, locale)}</div>
          <div className="skill-detail-sub">
            {skill.version && <span>v{skill.version}</span>} {skill.author && <span>{t('skillDetail.by') + ' '}{skill.author}</span>}
          </div>
        </div>
      </div>
      <p className="skill-detail-desc">{displayDescription(skill, locale)}</p>

      <div className="skill-detail-action">
        {readonly ? (
          <span className="skill-readonly">{t('skills.bundledReadonly')}</span>
        ) : installed ? (
          <button type="button" ref={actionButton} className="skill-uninstall-btn" onClick={() => onUninstall(skill.name)}>
            {t('skillDetail.uninstall')}
          </button>
        ) : (
          <button type="button" ref={actionButton} className="skill-install-btn" onClick={() => onInstall(skill.name)}>
            {t('skillDetail.install')}
          </button>
        )}
      </div>

      {installed && fields.length > 0 && (
        <section className="skill-detail-section skill-config">
          <h3>{t('skillDetail.configuration')}</h3>
          <p>{t('skillDetail.configDesc')}</p>
          {loading ? (
            <div>{t('skillDetail.configLoading')}</div>
          ) : (
            <form
              className="skill-config-form"
              onSubmit={(e) => {
                // Enter in a field saves, as the button would.
                e.preventDefault();
                if (changed || savedMark) save();
              }}
            >
              {fields.map((f) => {
                const v = values[f.key];
                const shown = revealed[f.key] === true;
                return (
                  <div key={f.key} className="skill-config-field">
                    <label>
                      {f.label}
                      {f.required && <span className="skill-config-required"> {t('skillDetail.configRequired')}</span>}
                    </label>
                    {f.description && <div className="skill-config-desc">{f.description}</div>}
                    <div className="skill-config-input-row">
                      <input
                        aria-label={f.label}
                        type={f.secret && !shown ? 'password' : 'text'}
                        placeholder={f.label}
                        value={v === undefined || v === null ? '' : String(v)}
                        data-key={f.key}
                        onChange={(e) => {
                          setValues((old) => ({ ...old, [f.key]: e.target.value }));
                          setSavedMark(false);
                        }}
                      />
                      {f.secret && (
                        <button
                          type="button"
                          className="skill-config-reveal"
                          aria-label={shown ? t('skillDetail.hideValue') : t('skillDetail.showValue')}
                          aria-pressed={shown}
                          onClick={() => setRevealed((r) => ({ ...r, [f.key]: !shown }))}
                        >
                          {shown ? '🙈' : '👁'}
                        </button>
                      )}
                    </div>
                  </div>
                );
              })}
              <button
                type="submit"
                className="skill-config-save"
                disabled={saving || (!changed && !savedMark)}
                onClick={save}
              >
                {savedMark ? t('skillDetail.configSaved') : t('skillDetail.configSave')}
              </button>
              {saveError !== null && (
                <div className="skill-config-error" role="alert">
                  {t('skillDetail.configSaveFailed', { error: saveError })}
                </div>
              )}
            </form>
          )}
        </section>
      )}

      <section className="skill-detail-section">
        <h3>{t('skillDetail.trustSafety')}</h3>
        <div style={{ color: audit.color }}>{t(audit.labelKey)}</div>
        <div>{t(audit.descKey)}</div>
      </section>

      {perms.length > 0 && (
        <section className="skill-detail-section">
          <h3>{t('skillDetail.permissions')}</h3>
          {perms.map((p) => {
            const txt = permissionTexts(p, t);
            return (
              <div key={p} className="skill-permission">
                <strong>{txt.label}</strong> <span>{txt.description}</span>
              </div>
            );
          })}
        </section>
      )}

      {fns.length > 0 && (
        <section className="skill-detail-section">
          <h3>
            {t('skillDetail.functions')} ({fns.length})
          </h3>
          {fns.map((fn) => (
            <div key={fn.name} className="skill-function">
              <code>{fn.name}</code> <span>{functionDescription(skill, fn, locale)}</span>
            </div>
          ))}
        </section>
      )}

      <section className="skill-detail-section">
        <h3>{t('skillDetail.info')}</h3>
        <div>
          {t('skillDetail.category')} {skill.category || DEFAULT_CATEGORY}
        </div>
        <div>
          {t('skillDetail.environments')} {envs.join(', ')}
        </div>
        {(skill.installCount ?? 0) > 0 && (
          <div>
            {t('skillDetail.installs')} {skill.installCount}
          </div>
        )}
      </section>
    </div>
  );
}
