import { useEffect, useRef, useState } from 'react';
import { useSession } from '../stores/session';
import { useT } from '../i18n';
import { invoke } from '../native/ipc';
import { fetchLibrary, sendUninstall } from './skillsApi';
import { displayDescription, displayName } from './skillTexts';
import type { SkillFunction, SkillLibraryEntry, SkillLink } from './types';
import './skills.css';
import { log } from '../link/logger';

export interface ActiveSkill {
  name: string;
  version: string;
  description: string;
  author: string;
  audit: string;
  auditSource?: string;
  enabled: boolean;
  installed: true;
  emoji?: string;
  locales?: SkillLibraryEntry['locales'];
  source?: string;
  functions: SkillFunction[];
}

export interface OpenclawSkillClient {
  listSkills: () => Promise<any[]>;
}

export interface ActiveSkillsPanelProps {
  mode: string;
  ws?: SkillLink | null;
  openclawClient?: OpenclawSkillClient | null;
  onBack: () => void;
  serverUrl: string;
  authToken?: string | null;
}

const BUNDLED_SOURCES = ['openclaw-bundled', 'default', 'platform'];

export function ActiveSkillsPanel({ mode, ws, openclawClient, onBack, serverUrl, authToken }: ActiveSkillsPanelProps) {
  const t = useT();
  const { locale, isLoggedIn, userId } = useSession();
  const [skills, setSkills] = useState<ActiveSkill[]>([]);
  const [defaults, setDefaults] = useState<Record<string, boolean>>({});
  const [loading, setLoading] = useState(true);
  const client = useRef(openclawClient);
  client.current = openclawClient;

  useEffect(() => {
    let alive = true;
    (async () => {
      setLoading(true);
      let list: ActiveSkill[] = [];
      const isDefault: Record<string, boolean> = {};
      const oc = client.current;
      if (mode !== 'builtin' && oc) {
        try {
          const raw = await oc.listSkills();
          list = (Array.isArray(raw) ? raw : []).map((s: any) => ({
            name: s.name,
            version: '1.0.0',
            description: s.description ?? '',
            author: s.source || 'OpenClaw',
            audit: 'ecosystem',
            auditSource: 'OpenClaw',
            enabled: !(s.disabled === true),
            installed: true,
            emoji: s.emoji,
            source: s.source,
            functions: [],
          }));
        } catch (e) {
          log.warn('[ActiveSkills] listSkills failed:', e);
          list = [];
        }
      } else if (serverUrl && authToken) {
        try {
          const lib = await fetchLibrary(serverUrl, authToken);
          list = lib
            .filter((s) => s.installed === true)
            .map((s) => {
              if (s.isDefault) isDefault[s.name] = true;
              return {
                name: s.name,
                version: s.version || '1.0.0',
                description: s.description || '',
                author: s.author || '',
                audit: s.audit || 'unreviewed',
                auditSource: (s as { auditSource?: string }).auditSource,
                enabled: true,
                installed: true,
                emoji: s.emoji,
                locales: s.locales,
                functions: (s.functions ?? []).map((f) => ({ name: f.name, description: f.description })),
              };
            });
        } catch (e) {
          log.warn('[ActiveSkills] library fetch failed:', e);
        }
      }
      if (!alive) return;
      setSkills(list);
      setDefaults(isDefault);
      setLoading(false);
    })();
    return () => {
      alive = false;
    };
  }, [mode, serverUrl, authToken]);

  const isBuiltinEntry = (s: ActiveSkill) =>
    mode === 'builtin' ? defaults[s.name] === true : BUNDLED_SOURCES.includes(s.source ?? '');
  const builtinList = skills.filter(isBuiltinEntry);
  const installedList = skills.filter((s) => !isBuiltinEntry(s));

  const uninstall = (name: string) => {
    const agentType = mode === 'builtin' ? 'builtin' : 'openclaw';
    if (ws && ws.connected) {
      ws.uninstallSkill(name, agentType).catch((e) => log.warn('[ActiveSkills] uninstall failed:', e));
    } else if (serverUrl && authToken) {
      sendUninstall(serverUrl, authToken, name, agentType);
    }
    if (agentType === 'openclaw' && isLoggedIn) {
      invoke('clawhub_uninstall', { slug: name.replace(/^md-/, ''), userId }).catch((e) =>
        log.warn('[ActiveSkills] clawhub_uninstall failed:', e),
      );
    }
    setSkills((list) => list.filter((s) => s.name !== name));
  };

  const showBuiltin = mode !== 'builtin' || builtinList.length > 0;

  return (
    <div className="active-skills-panel active-skills">
      <div className="active-skills-header">
        <button type="button" className="active-skills-back" onClick={onBack}>
          ← {t('chat.backToChat')}
        </button>
        <h2>{t('chat.mySkills')}</h2>
      </div>
      {loading ? (
        <div className="active-skills-loading">
          <span className="spinner" /> {t('skills.loadingSkills')}
        </div>
      ) : (
        <>
          {showBuiltin && (
            <section className="active-skills-section active-skills-builtin">
              <h3>
                {mode === 'builtin' ? t('chat.defaultSkills') : t('chat.openclawBuiltinTools')}{' '}
                <span className="active-skills-note">{t('chat.defaultSkillsDesc')}</span>
              </h3>
              {builtinList.length === 0 ? (
                <div className="active-skills-empty">{mode === 'openclaw' ? t('chat.openclawToolExamples') : '--'}</div>
              ) : (
                builtinList.map((s) => (
                  <div key={s.name} className="active-skill-item">
                    <div className="active-skill-row">
                      <span>{s.emoji}</span> <span className="active-skill-name">{displayName(s, locale)}</span>{' '}
                      <span className="active-skill-bundled">{t('skills.bundledReadonly')}</span>
                    </div>
                    <div className="active-skill-desc">{displayDescription(s, locale)}</div>
                  </div>
                ))
              )}
            </section>
          )}
          <section className="active-skills-section active-skills-installed">
            <h3>{t('chat.installedSkills')}</h3>
            {installedList.length === 0 ? (
              <div className="active-skills-empty">{t('chat.noInstalledSkills')}</div>
            ) : (
              installedList.map((s) => (
                <div key={s.name} className="active-skill-item">
                  <div className="active-skill-row">
                    <span>{s.emoji}</span> <span className="active-skill-name">{displayName(s, locale)}</span>{' '}
                    <span className="active-skill-version">v{s.version}</span>
                    <button type="button" className="active-skill-uninstall" onClick={() => uninstall(s.name)}>
                      {t('skills.uninstall')}
                    </button>
                  </div>
                  <div className="active-skill-desc">{displayDescription(s, locale)}</div>
                </div>
              ))
            )}
          </section>
        </>
      )}
    </div>
  );
}
