// The settings view: account and sign-out, connection mode and model,
// language, privacy (personalization switch, problem report), save, and the
// about block with the legal, service and changelog links.
import { useEffect, useRef, useState } from 'react';
import { translate, useT } from '../i18n';
import { useAuthStore } from '../stores/authStore';
import { useSettingsStore } from '../stores/settingsStore';
import { useChangelogStore } from '../stores/changelogStore';
import { useSecretsHydrated } from '../secrets/status';
import { invoke } from '../native/ipc';
import { openUrl as openWithSystem } from '../util/openExternal';
import { APP_VERSION, sitePage } from '../config';
import { ComplaintDialog } from './ComplaintDialog';
import { changePersonalization, readPersonalization, shownMode, signOut } from './settingsActions';
import { hasUnsavedEdits, leaveAsking, useUnsavedEdits } from '../app/unsavedEdits';
import './settings.css';

const MODES = [{ value: 'builtin', nameKey: 'modes.builtin', descKey: 'modes.builtinDesc' }];
const FREE_MODELS = [{ value: 'deepseek', label: 'DeepSeek' }];
const PROVIDERS = [{ value: 'deepseek', label: 'DeepSeek' }];
const LANGUAGES: { value: 'zh' | 'en'; labelKey: string }[] = [
  { value: 'zh', labelKey: 'settings.languageZh' },
  { value: 'en', labelKey: 'settings.languageEn' },
];

export interface SettingsPanelProps {
  onClose: () => void;
}

export function SettingsPanel(props: SettingsPanelProps) {
  const t = useT();
  const settings = useSettingsStore();
  const auth = useAuthStore();
  const hasUnseen = useChangelogStore((s) => s.hasUnseen);
  const latestVersion = useChangelogStore((s) => s.response?.latest_version);

  // Copies edited here; written back only by Save.
  const [mode, setMode] = useState(() => shownMode(settings.mode));
  const [subMode, setSubMode] = useState(settings.builtinSubMode);
  const [provider, setProvider] = useState(settings.provider);
  const [apiKey, setApiKey] = useState(settings.apiKey);
  const [model, setModel] = useState(settings.selectedModel);
  const [lang, setLang] = useState<'zh' | 'en'>(settings.locale === 'en' ? 'en' : 'zh');
  const [serverUrl] = useState(settings.serverUrl);
  const [saved, setSaved] = useState(false);
  const [pBusy, setPBusy] = useState(false);
  const [pError, setPError] = useState<string | null>(null);
  const [complaintOpen, setComplaintOpen] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The key may still be on its way from the credential store (the view can
  // open right after a sign-in): the copy follows it until the user types.
  const secretsReady = useSecretsHydrated();
  const keyEdited = useRef(false);
  useEffect(() => {
    if (secretsReady && !keyEdited.current) setApiKey(useSettingsStore.getState().apiKey);
  }, [secretsReady]);

  // Copies that differ from what is stored are edits not saved yet.
  useUnsavedEdits(
    'settings',
    mode !== shownMode(settings.mode) ||
      subMode !== settings.builtinSubMode ||
      provider !== settings.provider ||
      (keyEdited.current && apiKey !== settings.apiKey) ||
      model !== settings.selectedModel ||
      lang !== (settings.locale === 'en' ? 'en' : 'zh'),
  );

  useEffect(() => {
    let open = true;
    if (auth.authToken) {
      void readPersonalization(settings.serverUrl, auth.authToken).then((v) => {
        if (open && v !== null) useSettingsStore.getState().setPersonalizationEnabled(v);
      });
    }
    return () => {
      open = false;
      if (savedTimer.current) clearTimeout(savedTimer.current);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read once when the view opens, not again when the address or token changes.
  }, []);

  const save = () => {
    const s = useSettingsStore.getState();
    s.setMode(mode);
    s.setBuiltinSubMode(subMode);
    s.setProvider(provider);
    // An untouched copy taken before the key was read back would erase it.
    if (keyEdited.current || secretsReady) s.setApiKey(apiKey);
    s.setSelectedModel(model);
    s.setLocale(lang);
    s.setServerUrl(serverUrl);
    setSaved(true);
    if (savedTimer.current) clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), 2000);
  };

  const openUrl = (url: string) => {
    void openWithSystem(url);
  };

  const onChangelog = () => {
    openUrl(sitePage(lang, 'changelog'));
    if (latestVersion && auth.authToken) {
      void useChangelogStore.getState().ack({
        serverUrl: settings.serverUrl,
        token: auth.authToken,
        version: latestVersion,
        mode: 'post',
        action: 'clicked_detail',
        currentVersion: APP_VERSION,
      });
    }
  };

  // Signing out closes the view: its unsaved edits are asked about first.
  const onSignOut = () =>
    leaveAsking(hasUnsavedEdits('settings'), () =>
      void signOut({
        stopLocalOpenclaw: () => invoke('stop_local_openclaw', {}),
        logout: () => useAuthStore.getState().logout(),
        setLocalOpenclawInstalled: (v) => useSettingsStore.getState().setLocalOpenclawInstalled(v),
        setLocalAgentInstalled: (v) => useSettingsStore.getState().setLocalAgentInstalled(v),
      }),
    );

  const onToggle = () => {
    if (pBusy) return;
    const current = useSettingsStore.getState().personalizationEnabled;
    void changePersonalization(!current, {
      serverUrl: settings.serverUrl,
      token: auth.authToken,
      current,
      store: (v) => useSettingsStore.getState().setPersonalizationEnabled(v),
      setBusy: setPBusy,
      setError: setPError,
      t,
    });
  };

  const on = settings.personalizationEnabled;
  return (
    <div className="settings-panel">
      <div className="settings-header">
        <h2>{t('settings.title')}</h2>
        <button className="settings-close" aria-label={t('settings.close')} onClick={props.onClose}>
          ✕
        </button>
      </div>
      <div className="settings-body">
        <section className="settings-section">
          <h3>{t('settings.account')}</h3>
          <div className="settings-phone">{auth.phone}</div>
          <button className="settings-logout" onClick={onSignOut}>
            {t('settings.logout')}
          </button>
        </section>

        <section className="settings-section">
          <h3>{t('settings.connectionMode')}</h3>
          {MODES.map((m) => (
            <button
              type="button"
              key={m.value}
              className={'settings-mode-card' + (mode === m.value ? ' active' : '')}
              aria-pressed={mode === m.value}
              onClick={() => setMode(m.value)}
            >
              <span className="settings-radio">
                {mode === m.value ? '◉' : '○'}
              </span>{' '}
              <strong>{t(m.nameKey)}</strong>
              <div className="settings-note">{t(m.descKey)}</div>
            </button>
          ))}
        </section>

        {mode === 'builtin' && (
          <section className="settings-section">
            <h3>{t('settings.model')}</h3>
            <div className="settings-submodes">
              <button className={'settings-submode' + (subMode === 'free' ? ' active' : '')} aria-pressed={subMode === 'free'} onClick={() => setSubMode('free')}>
                <div>{t('modes.builtinFree')}</div>
                <div className="settings-submode-desc">{t('modes.builtinFreeDesc')}</div>
              </button>
              <button className={'settings-submode' + (subMode === 'byok' ? ' active' : '')} aria-pressed={subMode === 'byok'} onClick={() => setSubMode('byok')}>
                {t('modes.builtinByok')}
              </button>
            </div>
            {subMode === 'free' ? (
              <select className="settings-model" value={model} onChange={(e) => setModel(e.target.value)}>
                {FREE_MODELS.map((m) => (
                  <option key={m.value} value={m.value}>
                    {m.label}
                  </option>
                ))}
              </select>
            ) : (
              <div>
                <label>
                  {t('settings.provider')}
                  <select className="settings-provider" value={provider} onChange={(e) => setProvider(e.target.value)}>
                    {PROVIDERS.map((p) => (
                      <option key={p.value} value={p.value}>
                        {p.label}
                      </option>
                    ))}
                  </select>
                </label>
                <label>
                  {t('settings.apiKey')}
                  <input
                    className="settings-apikey"
                    type="password"
                    autoComplete="off"
                    value={apiKey}
                    placeholder={t('settings.apiKeyPlaceholder')}
                    onChange={(e) => {
                      keyEdited.current = true;
                      setApiKey(e.target.value);
                    }}
                  />
                </label>
              </div>
            )}
          </section>
        )}

        <section className="settings-section">
          <h3>{t('settings.language')}</h3>
          <div className="settings-lang-row">
            {LANGUAGES.map((l) => (
              <button
                key={l.value}
                className={'settings-lang' + (lang === l.value ? ' active' : '')}
                aria-pressed={lang === l.value}
                onClick={() => setLang(l.value)}
              >
                {t(l.labelKey)}
              </button>
            ))}
          </div>
        </section>

        <section className="settings-section">
          <h3>{t('settings.privacySection')}</h3>
          <div className="settings-privacy-row">
            <div className="settings-row-text">
              <div>{t('settings.personalizationTitle')}</div>
              <div className="settings-note">{t('settings.personalizationDesc')}</div>
            </div>
            {/* Kept focusable while the change is on its way (aria-disabled,
                not disabled): a disabled button would drop the focus. */}
            <button
              type="button"
              className={'settings-switch' + (pBusy ? ' busy' : '')}
              role="switch"
              aria-checked={on}
              aria-disabled={pBusy}
              aria-label={t('settings.personalizationTitle')}
              onClick={onToggle}
            >
              <span />
            </button>
          </div>
          {pError && (
            <div className="settings-personalization-error">
              {pError}
            </div>
          )}
          <button type="button" className="settings-complaint-row" onClick={() => setComplaintOpen(true)}>
            <div className="settings-row-text">
              <div>{t('settings.complaintTitle')}</div>
              <div className="settings-note">{t('settings.complaintDesc')}</div>
            </div>
            <span aria-hidden="true">›</span>
          </button>
        </section>

        <button className={'settings-save' + (saved ? ' saved' : '')} onClick={save}>
          {saved ? t('settings.saved') : t('settings.save')}
        </button>

        <section className="settings-section settings-about">
          <div className="settings-about-line">{translate(lang, 'settings.aboutApp') + ' v' + APP_VERSION}</div>
          <div className="settings-links">
            <a href="#" className="settings-link-agreement" onClick={(e) => (e.preventDefault(), openUrl(sitePage(lang, 'user-agreement')))}>
              {t('settings.userAgreement')}
            </a>
            {' · '}
            <a href="#" className="settings-link-privacy" onClick={(e) => (e.preventDefault(), openUrl(sitePage(lang, 'privacy-policy')))}>
              {t('settings.privacyPolicy')}
            </a>
            {' · '}
            <a href="#" className="settings-link-cs" onClick={(e) => (e.preventDefault(), window.dispatchEvent(new Event('open-cs')))}>
              {translate(lang, 'settings.customerService')}
            </a>
            {' · '}
            <a href="#" className="settings-link-changelog" onClick={(e) => (e.preventDefault(), onChangelog())}>
              {translate(lang, 'settings.changelog')}
              {hasUnseen && <span className="changelog-red-dot" />}
            </a>
          </div>
        </section>
      </div>
      {complaintOpen && <ComplaintDialog serverUrl={settings.serverUrl} token={auth.authToken} onClose={() => setComplaintOpen(false)} />}
    </div>
  );
}
