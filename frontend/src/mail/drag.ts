// Messages dragged from the list onto a folder travel as a JSON list of their ids.
export const EMAIL_DRAG_TYPE = 'application/x-wrenfold-emails';

export function draggedEmails(data: DataTransfer | null): string[] {
  const text = data?.getData(EMAIL_DRAG_TYPE);
  if (!text) return [];
  try {
    const ids = JSON.parse(text);
    return Array.isArray(ids) ? ids.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

export function carriesEmails(data: DataTransfer | null): boolean {
  return data !== null && [...(data.types ?? [])].includes(EMAIL_DRAG_TYPE);
}
