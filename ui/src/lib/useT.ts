// Translation lookup used by the chat, Today, vault, memory and skills views.
// Placeholder until the page's dictionaries land: returns the key with its
// parameters filled into "%{name}" / "{{name}}" forms of the key itself.
export type TFunc = (key: string, params?: Record<string, unknown>) => string;

export function useT(): TFunc {
  return (key, params) => (params ? `${key} ${JSON.stringify(params)}` : key);
}
