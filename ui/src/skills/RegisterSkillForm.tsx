import { useState } from 'react';
import { postSkillForm, registrationBody, registrationError } from './addSkillApi';
import { SkillFormPanel } from './SkillFormPanel';

export interface AddFormProps {
  /** HTTP base of the server */
  serverUrl: string;
  authToken?: string | null;
}

export function RegisterSkillForm({
  serverUrl,
  authToken,
  onClose,
  onRegistered,
}: AddFormProps & { onClose: () => void; onRegistered: () => void }) {
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [endpointUrl, setEndpointUrl] = useState('');
  const [functionName, setFunctionName] = useState('');
  const [functionDescription, setFunctionDescription] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  const submit = async () => {
    setError('');
    const input = { name, description, endpointUrl, functionName, functionDescription };
    const problem = registrationError(input);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    const { failure } = await postSkillForm(serverUrl, '/skills/register', registrationBody(input), authToken);
    setBusy(false);
    if (failure) setError(failure);
    else onRegistered();
  };

  return (
    <SkillFormPanel title="Register External Skill" backLabel="Back" onClose={onClose}>
      <div className="register-skill-form">
        {error && <div className="register-skill-error">{error}</div>}
        <label>Skill Name *</label>
        <input placeholder="my-skill" value={name} onChange={(e) => setName(e.target.value)} />
        <label>Description</label>
        <textarea rows={3} placeholder="What does this skill do?" value={description} onChange={(e) => setDescription(e.target.value)} />
        <label>Endpoint URL *</label>
        <input
          placeholder="https://api.example.com/skill"
          value={endpointUrl}
          onChange={(e) => setEndpointUrl(e.target.value)}
        />
        <h4>Function Definition</h4>
        <label>Function Name *</label>
        <input placeholder="do_something" value={functionName} onChange={(e) => setFunctionName(e.target.value)} />
        <label>Function Description</label>
        <input
          placeholder="Describe what this function does"
          value={functionDescription}
          onChange={(e) => setFunctionDescription(e.target.value)}
        />
        <p className="register-skill-hint">
          Your endpoint will receive POST requests with <code>{'{ "function": "<name>", "args": {...} }'}</code> and
          should return a JSON response.
        </p>
        <button type="button" className="register-skill-submit" disabled={busy} onClick={submit}>
          {busy ? 'Registering...' : 'Register Skill'}
        </button>
      </div>
    </SkillFormPanel>
  );
}
