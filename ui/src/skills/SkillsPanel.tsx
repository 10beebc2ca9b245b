import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useSession } from '../stores/session';
import { useT } from '../i18n';
import { AddSkillOverlay } from './AddSkillOverlay';
import { libraryCache } from './libraryCache';
import { SkillCard } from './SkillCard';
import { SkillDetailPanel } from './SkillDetailPanel';
import { filterSkills, groupSkills } from './skillFilter';
import { fetchLibrary, markInstalled, sendInstall, sendUninstall } from './skillsApi';
import { CATEGORIES, displayDescription, displayName, installConfirmText } from './skillTexts';
import type { SkillLibraryEntry, SkillLink } from './types';
import { askConfirm } from '../dialogs/appDialogs';
import { activateProps } from '../util/activate';
import './skills.css';
import { log } from '../link/logger';

export interface SkillsPanelProps {
  onClose: () => void;
  /** stored WebSocket address of the server */
  serverUrl: string;
  authToken?: string | null;
  ws?: SkillLink | null;
  onOpenBacktest: () => void;
}

export function SkillsPanel({ onClose, serverUrl, authToken, ws, onOpenBacktest }: SkillsPanelProps) {
  const t = useT();
  const { locale } = useSession();
  const [skills, setSkills] = useState<SkillLibraryEntry[]>(() => libraryCache.get() ?? []);
  const [loading, setLoading] = useState(() => libraryCache.get() === undefined);
  const [category, setCategory] = useState('all');
  const [search, setSearch] = useState('');
  const searchBox = useRef<HTMLInputElement>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const addButton = useRef<HTMLButtonElement>(null);
  const refocusAdd = useRef(false);
  useEffect(() => {
    if (adding || !refocusAdd.current) return;
    refocusAdd.current = false;
    addButton.current?.focus();
  }, [adding]);

  const load = useCallback(
    async (force: boolean) => {
      const cached = libraryCache.get();
      if (!force && cached) {
        setSkills(cached);
        return;
      }
      setLoading(true);
      try {
        const list = await fetchLibrary(serverUrl, authToken);
        libraryCache.set(list);
        setSkills(list);
      } catch (e) {
        log.error('[SkillsPanel] library fetch failed:', e);
      } finally {
        setLoading(false);
      }
    },
    [serverUrl, authToken],
  );

  useEffect(() => {
    void load(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- loads once per opening, not again when the address or token changes.
  }, []);

  const refresh = () => {
    libraryCache.clear();
    void load(true);
  };

  const update = (name: string, change: (s: SkillLibraryEntry) => SkillLibraryEntry) => {
    setSkills((list) => list.map((s) => (s.name === name ? change(s) : s)));
    const cached = libraryCache.get();
    if (cached) libraryCache.set(cached.map((s) => (s.name === name ? change(s) : s)));
  };

  const install = async (name: string, agentType = 'builtin') => {
    const entry = skills.find((s) => s.name === name);
    const question = installConfirmText(entry, name);
    if (question && !(await askConfirm(question, { confirmLabel: t('skills.install') }))) return;
    sendInstall(serverUrl, authToken, name, agentType);
    update(name, (s) => markInstalled(s, agentType, true));
  };

  const uninstall = (name: string) => {
    sendUninstall(serverUrl, authToken, name, 'builtin');
    update(name, (s) => markInstalled(s, 'builtin', false));
  };

  const shown = useMemo(() => filterSkills(skills, category, search), [skills, category, search]);
  const groups = useMemo(() => groupSkills(shown, category), [shown, category]);
  const featured = skills.filter((s) => s.featured);
  const chosenSkill = chosen ? skills.find((s) => s.name === chosen) : undefined;

  if (chosenSkill) {
    return (
      <SkillDetailPanel
        skill={chosenSkill}
        onClose={() => setChosen(null)}
        onInstall={(name) => void install(name)}
        onUninstall={uninstall}
        ws={ws}
      />
    );
  }

  const plainView = search === '' && category === 'all';

  return (
    <div className="skills-panel">
      <div className="skills-header">
        <button type="button" className="skills-back" onClick={onClose}>
          ← {t('skills.back')}
        </button>
        <h2>{t('skills.title')}</h2>
        <button type="button" className="skills-refresh" title={t('skills.refresh')} onClick={refresh}>
          {t('skills.refresh')}
        </button>
      </div>
      <div className="skills-content">
        {loading && skills.length === 0 ? (
          <div className="skills-loading">
            <span className="spinner" /> {t('skills.loadingLibrary')}
          </div>
        ) : !loading && skills.length === 0 ? (
          <div className="skills-empty">
            <div>?</div>
            <div>{t('skills.noSkillsAvailable')}</div>
          </div>
        ) : (
          <>
            {plainView && (
              <section className="skills-pro-tools">
                <h3>{t('skills.proTools')}</h3>
                <div className="skills-pro-card" aria-label={t('skills.proBacktest')} {...activateProps(onOpenBacktest)}>
                  <span className="skills-pro-icon">📈</span>
                  <div>
                    <div className="skills-pro-title">{t('skills.proBacktest')}</div>
                    <div>{t('skills.proBacktestStrategies')}</div>
                    <div>{t('skills.proBacktestFeatures')}</div>
                  </div>
                  <span>›</span>
                </div>
                <div className="skills-pro-more">
                  <span>+</span>
                  {' ' + t('skills.proMore')}
                </div>
              </section>
            )}
            {plainView && featured.length > 0 && (
              <section className="skills-featured">
                <h3>{t('skills.featured')}</h3>
                <div className="skills-featured-strip">
                  {featured.map((s) => (
                    <div
                      key={s.name}
                      className="skills-featured-card"
                      aria-label={displayName(s, locale)}
                      {...activateProps(() => setChosen(s.name))}
                    >
                      <div>{s.emoji || '📦'}</div>
                      <div className="skills-featured-name">{displayName(s, locale)}</div>
                      <div className="skills-featured-desc">{displayDescription(s, locale)}</div>
                      {(s.installCount ?? 0) > 0 && <div>↓ {s.installCount}</div>}
                    </div>
                  ))}
                </div>
              </section>
            )}
            <div className="skills-search">
              <input
                ref={searchBox}
                aria-label={t('skills.searchPlaceholder')}
                className="skills-search-input"
                placeholder={t('skills.searchPlaceholder')}
                value={search}
                onChange={(e) => setSearch(e.target.value)}
              />
              {search && (
                <button
                  type="button"
                  className="skills-search-clear"
                  aria-label={t('skills.clearSearch')}
                  onClick={() => {
                    setSearch('');
                    searchBox.current?.focus();
                  }}
                >
                  ×
                </button>
              )}
            </div>
            <div className="skills-categories">
              {CATEGORIES.map((c) => (
                <button
                  key={c.key}
                  type="button"
                  className={'skills-category-chip' + (c.key === category ? ' active' : '')}
                  onClick={() => setCategory(c.key)}
                >
                  {c.icon} {c.label}
                </button>
              ))}
            </div>
            {groups.length === 0 ? (
              <div className="skills-no-match">{t('skills.noMatch')}</div>
            ) : (
              groups.map((g) => (
                <div key={g.category} className="skills-group">
                  {g.header && <div className="skills-group-header">{g.header}</div>}
                  {g.skills.map((s) => (
                    <SkillCard
                      key={s.name}
                      skill={s}
                      locale={locale}
                      onOpen={() => setChosen(s.name)}
                      onInstall={() => install(s.name, 'builtin')}
                    />
                  ))}
                </div>
              ))
            )}
          </>
        )}
      </div>
      {authToken && (
        <div className="skills-add-bar">
          <button type="button" ref={addButton} className="skills-add-btn" onClick={() => setAdding(true)}>
            {t('skills.addSkill')}
          </button>
        </div>
      )}
      {adding && authToken && (
        <AddSkillOverlay
          serverUrl={serverUrl}
          authToken={authToken}
          onClose={() => {
            // Back to the button that opened the menu, whichever form was
            // last: once the menu is gone (the page behind it is inert until then).
            refocusAdd.current = true;
            setAdding(false);
          }}
          onSuccess={() => {
            setAdding(false);
            refresh();
          }}
        />
      )}
    </div>
  );
}
