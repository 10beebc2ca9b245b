// Default behaviour for the skills views: the library, install/uninstall,
// per-skill configuration over the link, and the three add-skill calls.
import { sendJson } from '../service.mjs';

export const LIBRARY = [
  {
    name: 'weather',
    description: 'Weather forecasts',
    category: 'tools',
    audit: 'platform',
    permissions: ['network'],
    functions: [{ name: 'forecast', description: 'Forecast for a city' }],
  },
  {
    name: 'file-organizer',
    description: 'Sorts your files',
    category: 'productivity',
    audit: 'ecosystem',
    permissions: ['network', 'filesystem', 'exec'],
    functions: [{ name: 'sort', description: 'Sort a folder' }],
  },
];

export function register(service) {
  service.state ??= {};
  service.state.skills = LIBRARY.map((s) => ({ ...s }));
  service.state.skillConfig = { 'file-organizer': { apiKey: 'old-key', folder: '~/Inbox' } };

  const json = (body) => JSON.parse(body.toString() || '{}');
  service.route('GET', '/api/skill-library', (req, res, body, svc) => sendJson(res, 200, { skills: svc.state.skills }));
  service.route('POST', '/api/skill-library/install', (req, res, body, svc) => {
    const { skillName, agentType } = json(body);
    const s = svc.state.skills.find((x) => x.name === skillName);
    if (s) {
      s.installed = true;
      s.installedAgents = { ...(s.installedAgents || {}), [agentType]: true };
    }
    sendJson(res, 200, { ok: true });
  });
  service.route('POST', '/api/skill-library/uninstall', (req, res) => sendJson(res, 200, { ok: true }));
  service.route('POST', '/skills/register', (req, res, body) => {
    const b = json(body);
    if (b.name === 'taken') return sendJson(res, 200, { error: 'Skill name already taken' });
    sendJson(res, 200, { ok: true, skill: { name: b.name } });
  });
  service.route('POST', '/skills/md/upload', (req, res) => sendJson(res, 200, { ok: true }));
  service.route('POST', '/skills/md/generate', (req, res) =>
    sendJson(res, 200, { content: '# generated\n', parsed: { emoji: '✨', name: 'generated', description: 'A generated skill' } }),
  );

  service.onMessage('skill.config.get', (frame, session, svc) => {
    const name = frame.payload?.skillName;
    session.send('skill.config.response', {
      skillName: name,
      fields: [
        { key: 'apiKey', label: 'API key', required: true, secret: true, description: 'Key of the file service' },
        { key: 'folder', label: 'Folder' },
      ],
      config: svc.state.skillConfig[name] || {},
    });
  });
  service.onMessage('skill.config.set', (frame, session, svc) => {
    svc.state.skillConfig[frame.payload?.skillName] = frame.payload?.config;
  });
}
