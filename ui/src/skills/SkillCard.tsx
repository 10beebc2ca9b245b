import { useT } from '../i18n';
import { activateProps } from '../util/activate';
import { useFocusIfLost } from '../util/focus';
import { useRef } from 'react';
import {
  agentLabel,
  auditInfo,
  compatibleAgents,
  displayDescription,
  displayName,
  environmentLabel,
  functionDescription,
  installedAgentTypes,
  nameBadge,
} from './skillTexts';
import type { SkillLibraryEntry } from './types';

export function SkillCard({
  skill,
  locale,
  onOpen,
  onInstall,
}: {
  skill: SkillLibraryEntry;
  locale: string;
  onOpen: () => void;
  onInstall: () => void;
}) {
  const t = useT();
  const audit = auditInfo(skill.audit);
  const installedFor = installedAgentTypes(skill);
  const badge = nameBadge(skill.name);
  // Installed: the Install button gives way to a badge, the card keeps the focus.
  const card = useRef<HTMLDivElement>(null);
  useFocusIfLost(card, installedFor.length);
  return (
    <div ref={card} className="skill-card" aria-label={displayName(skill, locale)} {...activateProps(onOpen)}>
      <div className="skill-card-row">
        {skill.emoji && <span className="skill-card-icon">{skill.emoji}</span>}
        <span className="skill-card-name">{displayName(skill, locale)}</span>
        {skill.version && <span className="skill-card-version">v{skill.version}</span>}
        {skill.visibility === 'private' && <span className="skill-badge skill-badge-private">{t('skills.private')}</span>}
        {skill.skillType && (
          <span className={'skill-badge skill-badge-type' + (skill.skillType === 'system' ? ' system' : '')}>
            {skill.skillType === 'system' ? t('skills.systemSkill') : t('skills.knowledgeSkill')}
          </span>
        )}
        {badge && <span className="skill-badge skill-badge-name">{badge}</span>}
        <span className="skill-card-spacer" />
        {installedFor.length > 0 ? (
          <span className="skill-installed-badge">{t('skills.installedBadge')}</span>
        ) : (
          <button
            type="button"
            className="skill-install-btn"
            onClick={(e) => {
              e.stopPropagation();
              onInstall();
            }}
          >
            {t('skills.install')}
          </button>
        )}
      </div>
      <div className="skill-card-desc">{displayDescription(skill, locale)}</div>
      <div className="skill-card-meta">
        <span className="skill-audit-badge" style={{ color: audit.color }}>
          {audit.label}
        </span>
        <span className="skill-compat">
          {t('skills.compatibleWith')}: {compatibleAgents(skill).map((a) => agentLabel(a, t)).join(', ')}
        </span>
        {skill.installed && (
          <span className="skill-installed-for">
            {t('skills.installedFor')}: {installedFor.map((a) => agentLabel(a, t)).join(', ')}
          </span>
        )}
        {(skill.environments ?? []).map((env) => (
          <span key={env} className="skill-env-tag">
            {environmentLabel(env)}
          </span>
        ))}
        {(skill.installCount ?? 0) > 0 && <span className="skill-install-count">↓ {skill.installCount}</span>}
        {skill.author && (
          <span className="skill-author">
            {t('skills.by')} {skill.author}
          </span>
        )}
      </div>
      {skill.visibility === 'private' && (
        <button type="button" className="skill-publish-btn" disabled title={t('skills.applyPublishComingSoon')} onClick={(e) => e.stopPropagation()}>
          {t('skills.applyPublish')}
        </button>
      )}
      {(skill.functions ?? []).length > 0 && (
        <div className="skill-card-functions">
          {skill.functions!.map((fn) => (
            <div key={fn.name} className="skill-card-function">
              {fn.name} - {functionDescription(skill, fn, locale)}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
