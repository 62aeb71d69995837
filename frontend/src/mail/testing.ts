// Records for the mail view's tests, in the shapes the back end sends.
import type { Account, Email, Folder } from '../api/types';

export const account = (id = 'a1', email = 'ada@example.org'): Account => ({ id, name: '', email, is_default: id === 'a1' });

export const folder = (id: string, name: string, extra: Partial<Folder> = {}): Folder => ({
  id, account_id: 'a1', name, path: name, special: null, unread_count: 0, total_count: 0, parent_id: null, first_sync_limit: 2000, ...extra,
});

export const mail = (i: number, extra: Partial<Email> = {}): Email => ({
  id: `e${i}`, account_id: 'a1', folder_id: 'f1', from: { name: `Sender ${i}`, email: `s${i}@x.example` },
  to: [{ name: null, email: 'ada@example.org' }], cc: [], subject: `Subject ${i}`, body_text: `Body ${i}`, body_html: null,
  date: '2024-03-01T08:05:09Z', attachments: [],
  flags: { seen: true, starred: false, answered: false, draft: false, deleted: false },
  body_fetched: true, snippet: `Snippet ${i}`, thread_id: null, message_id: `<m${i}@x.example>`, ...extra,
});

export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
