// How a text's template takes its values, for every table of texts (strings.ts, first-strings.ts).
// "{n}" is the value; "{n|message|messages}" the first word when the value is one, the second
// otherwise (a value written with digit separators, "1,000", counts by its digits).
export function formatText(template: string, vars: Record<string, string | number>): string {
  return template.replace(/\{(\w+)(?:\|([^|}]*)\|([^}]*))?\}/g, (m, name: string, one?: string, many?: string) => {
    if (!(name in vars)) return m;
    if (one === undefined) return String(vars[name]);
    return Number(String(vars[name]).replace(/[^\d.-]/g, '')) === 1 ? one : many!;
  });
}
