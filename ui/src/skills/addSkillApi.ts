import { refusalOf, serviceJson } from '../service/client';

/** Posts JSON to the service; resolves to the parsed answer (fails when it is not JSON). */
export async function postSkillJson(serverUrl: string, path: string, body: unknown, token: string | null | undefined): Promise<any> {
  return serviceJson(serverUrl, path, { method: 'POST', body, token: token ?? null });
}

export function errorMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === 'string' ? e : String(e);
}

export const SKILL_NAME_RULE = /^[a-z0-9-]+$/;

export interface RegistrationInput {
  name: string;
  description: string;
  endpointUrl: string;
  functionName: string;
  functionDescription: string;
}

/** Checks the registration form; returns the error text or ''. */
export function registrationError(f: RegistrationInput): string {
  if (!f.name.trim() || !f.endpointUrl.trim() || !f.functionName.trim())
    return 'Name, endpoint URL, and at least one function are required.';
  if (!SKILL_NAME_RULE.test(f.name)) return 'Skill name must contain only lowercase letters, digits, and hyphens.';
  return '';
}

export function registrationBody(f: RegistrationInput) {
  const fnName = f.functionName.trim();
  return {
    name: f.name.trim(),
    description: f.description.trim(),
    endpointUrl: f.endpointUrl.trim(),
    functions: [
      {
        name: fnName,
        description: f.functionDescription.trim() || fnName,
        parameters: {
          type: 'object',
          properties: { input: { type: 'string', description: 'Input for the function' } },
          required: ['input'],
        },
      },
    ],
  };
}

export interface SkillPostOutcome {
  answer: any;
  /** The server's refusal or the failed request's text; '' on success. */
  failure: string;
}

/** Posts like postSkillJson, turning a refusal or a thrown error into `failure` (thrown ones after `errorPrefix`). */
export async function postSkillForm(
  serverUrl: string,
  path: string,
  body: unknown,
  token: string | null | undefined,
  errorPrefix = 'Network error: ',
): Promise<SkillPostOutcome> {
  try {
    const answer = await postSkillJson(serverUrl, path, body, token);
    return { answer, failure: refusalOf(answer) };
  } catch (e) {
    return { answer: null, failure: errorPrefix + errorMessage(e) };
  }
}
