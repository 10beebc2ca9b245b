// The sign-in screen: sign in, register with a texted code, or reset the password.
import { useEffect, useRef, useState } from 'react';
import { useT, useLocale } from '../i18n';
import { AuthApi } from './authApi';
import { useAuthStore } from '../stores/authStore';
import { useSettingsStore } from '../stores/settingsStore';
import { openUrl } from '../util/openExternal';
import { LEGAL_PAGES } from '../config';
import { validateLogin, validateRegister, validateReset, type LoginMode } from './loginChecks';

function PasswordField(props: {
  label: string;
  name?: string;
  autoComplete: string;
  value: string;
  placeholder: string;
  onChange: (value: string) => void;
}) {
  return (
    <div className="login-field">
      <label>{props.label}</label>
      <input
        className="login-input"
        type="password"
        name={props.name}
        autoComplete={props.autoComplete}
        value={props.value}
        placeholder={props.placeholder}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </div>
  );
}

export function LoginScreen() {
  const t = useT();
  const locale = useLocale();
  const serverUrl = useSettingsStore((s) => s.serverUrl);
  const login = useAuthStore((s) => s.login);

  const [mode, setMode] = useState<LoginMode>('login');
  const [phone, setPhone] = useState('');
  const [password, setPassword] = useState('');
  const [confirmPassword, setConfirmPassword] = useState('');
  const [code, setCode] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [confirmNewPassword, setConfirmNewPassword] = useState('');
  const [agreed, setAgreed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [success, setSuccess] = useState('');
  const [countdown, setCountdown] = useState(0);
  const backTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const countdownTimer = useRef<ReturnType<typeof setInterval> | null>(null);

  // The code button counts down once a second after a successful send.
  const startCountdown = () => {
    if (countdownTimer.current) clearInterval(countdownTimer.current);
    setCountdown(60);
    countdownTimer.current = setInterval(() => {
      setCountdown((c) => {
        if (c <= 1 && countdownTimer.current) {
          clearInterval(countdownTimer.current);
          countdownTimer.current = null;
        }
        return Math.max(0, c - 1);
      });
    }, 1000);
  };
  useEffect(
    () => () => {
      if (backTimer.current) clearTimeout(backTimer.current);
      if (countdownTimer.current) clearInterval(countdownTimer.current);
    },
    [],
  );

  const switchMode = (m: LoginMode) => {
    setMode(m);
    setError('');
    if (m !== 'register') setSuccess('');
  };

  const sendCode = async () => {
    setError('');
    const p = phone.trim();
    if (!p) {
      setError(t('settings.phoneRequired'));
      return;
    }
    const r = mode === 'reset' ? await AuthApi.sendResetCode(serverUrl, p) : await AuthApi.sendCode(serverUrl, p);
    if (!r.ok) setError(r.error || t('settings.sendCodeFailed'));
    else startCountdown();
  };

  const submit = async () => {
    setError('');
    if (mode === 'reset') setSuccess('');
    const fields = { phone, password, confirmPassword, code, newPassword, confirmNewPassword, agreed };
    const check =
      mode === 'login' ? validateLogin(fields) : mode === 'register' ? validateRegister(fields) : validateReset(fields);
    if (check) {
      setError(t(check));
      return;
    }
    setBusy(true);
    try {
      if (mode === 'login' || mode === 'register') {
        const r =
          mode === 'login'
            ? await AuthApi.login(serverUrl, phone.trim(), password)
            : await AuthApi.register(serverUrl, phone.trim(), password, code);
        if (r.ok && r.data) {
          login({ userId: r.data.userId ?? '', phone: r.data.phone ?? phone.trim(), token: r.data.token, createdAt: r.data.createdAt });
        } else {
          setError(r.error || t(mode === 'login' ? 'settings.loginFailed' : 'settings.registerFailed'));
        }
      } else {
        const r = await AuthApi.resetPassword(serverUrl, phone.trim(), code, newPassword);
        if (r.ok) {
          setSuccess(t('settings.resetSuccess'));
          setNewPassword('');
          setConfirmNewPassword('');
          setCode('');
          backTimer.current = setTimeout(() => {
            setMode('login');
            setSuccess('');
          }, 2000);
        } else {
          setError(r.error || t('settings.resetFailed'));
        }
      }
    } finally {
      setBusy(false);
    }
  };

  const openLegal = (which: 'userAgreement' | 'privacyPolicy') => {
    void openUrl(LEGAL_PAGES[locale][which]);
  };

  const codeRow = (
    <div className="login-field">
      <label>{t('settings.verificationCode')}</label>
      <div className="login-code-row">
        <input
          className="login-input"
          value={code}
          maxLength={6}
          placeholder="123456"
          inputMode="numeric"
          onChange={(e) => setCode(e.target.value)}
        />
        <button className="login-code-btn" disabled={countdown > 0} onClick={sendCode}>
          {countdown > 0 ? t('settings.resendIn', { seconds: countdown }) : t('settings.sendCode')}
        </button>
      </div>
    </div>
  );

  const actionLabel =
    mode === 'login'
      ? busy
        ? t('settings.loggingIn')
        : t('settings.login')
      : mode === 'register'
        ? busy
          ? t('settings.registering')
          : t('settings.register')
        : busy
          ? t('settings.resetting')
          : t('settings.resetPassword');
  const actionDisabled = busy || (mode === 'register' && !agreed);

  return (
    <div className="login-screen">
      <form
        className="login-column"
        onSubmit={(e) => {
          e.preventDefault();
          if (!actionDisabled) void submit();
        }}
      >
        <div className="login-brand">
          <img className="login-avatar" src="/avatar/happy.jpg" alt="" width={80} height={80} />
          <h1 className="login-title">{t('settings.loginTitle')}</h1>
        </div>
        {mode !== 'reset' ? (
          <div className="login-switch">
            {(['login', 'register'] as const).map((m) => (
              <button
                key={m}
                type="button"
                className={`login-switch-btn${mode === m ? ' active' : ''}`}
                onClick={() => switchMode(m)}
              >
                {t(`settings.${m}`)}
              </button>
            ))}
          </div>
        ) : (
          <h2 className="login-heading">{t('settings.resetPassword')}</h2>
        )}
        <div className="login-field">
          <label>{t('settings.phone')}</label>
          <input
            className="login-input"
            aria-label={t('settings.phone')}
            autoFocus
            name="phone"
            value={phone}
            maxLength={11}
            inputMode="tel"
            placeholder={t('settings.phonePlaceholder')}
            onChange={(e) => setPhone(e.target.value)}
          />
        </div>
        {mode !== 'reset' && (
          <PasswordField
            label={t('settings.password')}
            name="password"
            autoComplete={mode === 'login' ? 'current-password' : 'new-password'}
            value={password}
            placeholder={t('settings.passwordPlaceholder')}
            onChange={setPassword}
          />
        )}
        {mode === 'login' && (
          <button
            type="button"
            className="login-link"
            onClick={() => switchMode('reset')}
          >
            {t('settings.forgotPassword')}
          </button>
        )}
        {mode === 'register' && (
          <>
            <PasswordField
              label={t('settings.confirmPassword')}
              autoComplete="new-password"
              value={confirmPassword}
              placeholder={t('settings.confirmPasswordPlaceholder')}
              onChange={setConfirmPassword}
            />
            {codeRow}
            <label className="login-agree">
              <input type="checkbox" checked={agreed} onChange={(e) => setAgreed(e.target.checked)} />
              <span>{t('settings.agreeTerms')} </span>
              <a href="#" onClick={(e) => { e.preventDefault(); openLegal('userAgreement'); }}>
                {t('settings.userAgreement')}
              </a>
              <span> {t('settings.and')} </span>
              <a href="#" onClick={(e) => { e.preventDefault(); openLegal('privacyPolicy'); }}>
                {t('settings.privacyPolicy')}
              </a>
            </label>
          </>
        )}
        {mode === 'reset' && (
          <>
            {codeRow}
            <PasswordField
              label={t('settings.newPassword')}
              autoComplete="new-password"
              value={newPassword}
              placeholder={t('settings.newPasswordPlaceholder')}
              onChange={setNewPassword}
            />
            <PasswordField
              label={t('settings.confirmNewPassword')}
              autoComplete="new-password"
              value={confirmNewPassword}
              placeholder={t('settings.newPasswordPlaceholder')}
              onChange={setConfirmNewPassword}
            />
          </>
        )}
        {error && (
          <div className="login-error" role="alert">
            {error}
          </div>
        )}
        {success && (
          <div className="login-success">
            {success}
          </div>
        )}
        <button
          type="submit"
          className={`login-action${busy ? ' busy' : ''}`}
          disabled={actionDisabled}
        >
          {actionLabel}
        </button>
        {mode === 'reset' && (
          <button
            type="button"
            className="login-link"
            onClick={() => switchMode('login')}
          >
            {t('settings.backToLogin')}
          </button>
        )}
      </form>
    </div>
  );
}
