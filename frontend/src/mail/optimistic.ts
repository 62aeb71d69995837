// Optimistic changes to messages: a flag, move or delete shows at once, and the view returns to
// the truth when the command fails. Every change carries a sequence number; for each message and
// field the newest change wins, whether it is still waiting or already confirmed, so an earlier
// failure never undoes a later success and a late success never overwrites a newer intent.
import type { Email } from '../api/types';

export interface Change {
  seen?: boolean;
  starred?: boolean;
  // Gone from the list it was listed in (moved, deleted, archived).
  removed?: boolean;
}
type Field = keyof Change;
const FIELDS: Field[] = ['seen', 'starred', 'removed'];

interface Mark {
  seq: number;
  value: boolean;
}
interface Confirmed extends Mark {
  at: number; // the clock when the command succeeded
}

export interface Shown {
  email: Email;
  removed: boolean;
}

export class OptimisticStore {
  private clock = 0;
  private truth = new Map<string, Email>();
  private pending = new Map<number, { ids: string[]; change: Change }>();
  private confirmed = new Map<string, Confirmed>(); // key: id + field
  // The newest sequence confirmed per key, kept after the truth has taken the change over.
  private newest = new Map<string, number>();
  private listeners = new Set<() => void>();

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const l of [...this.listeners]) l();
  }

  // Taken when a fetch starts; the rows it brings reflect every change confirmed before it.
  ticket(): number {
    return ++this.clock;
  }

  setTruth(rows: Email[], ticket: number): void {
    for (const row of rows) {
      this.truth.set(row.id, row);
      for (const f of FIELDS) {
        const key = `${row.id}\u0000${f}`;
        const c = this.confirmed.get(key);
        if (c && c.at < ticket) this.confirmed.delete(key);
      }
    }
    this.changed();
  }

  get(id: string): Email | undefined {
    return this.truth.get(id);
  }

  private current(id: string, f: Field): Mark | null {
    let best: Mark | null = this.confirmed.get(`${id}\u0000${f}`) ?? null;
    for (const [seq, p] of this.pending) {
      const v = p.change[f];
      if (v !== undefined && p.ids.includes(id) && (!best || seq > best.seq)) best = { seq, value: v };
    }
    return best;
  }

  // The message as the user should see it now.
  show(email: Email): Shown {
    const seen = this.current(email.id, 'seen');
    const starred = this.current(email.id, 'starred');
    const removed = this.current(email.id, 'removed');
    const flags =
      seen || starred
        ? { ...email.flags, seen: seen?.value ?? email.flags.seen, starred: starred?.value ?? email.flags.starred }
        : email.flags;
    return { email: flags === email.flags ? email : this.withFlags(email, flags), removed: removed?.value ?? false };
  }

  // The same record for the same message and flags, for as long as both stay: rows and the
  // reader are memoised on it, and a change confirmed stays over the truth for a while.
  private shownCopies = new WeakMap<Email, Email>();
  private withFlags(email: Email, flags: Email['flags']): Email {
    const last = this.shownCopies.get(email);
    if (last && last.flags.seen === flags.seen && last.flags.starred === flags.starred) return last;
    const copy = { ...email, flags };
    this.shownCopies.set(email, copy);
    return copy;
  }

  // Every message shown as gone now; empty most of the time, so the list can skip its scan.
  removedIds(): Set<string> {
    const out = new Set<string>();
    const consider = (id: string) => {
      if (!out.has(id) && this.isRemoved(id)) out.add(id);
    };
    for (const [key, c] of this.confirmed) if (c.value && key.endsWith('\u0000removed')) consider(key.slice(0, key.indexOf('\u0000')));
    for (const p of this.pending.values()) if (p.change.removed) p.ids.forEach(consider);
    return out;
  }

  isRemoved(id: string): boolean {
    return this.current(id, 'removed')?.value ?? false;
  }

  // Shows the change at once and runs the command; resolves with null when it succeeded or with
  // the failure, after the view has returned to the truth.
  async apply(ids: string[], change: Change, run: () => Promise<unknown>): Promise<unknown | null> {
    const seq = ++this.clock;
    this.pending.set(seq, { ids: [...ids], change });
    this.changed();
    try {
      await run();
    } catch (err) {
      this.pending.delete(seq);
      this.changed();
      return err ?? new Error('failed');
    }
    this.pending.delete(seq);
    const at = ++this.clock;
    for (const id of ids) {
      for (const f of FIELDS) {
        const v = change[f];
        if (v === undefined) continue;
        const key = `${id}\u0000${f}`;
        if ((this.newest.get(key) ?? 0) > seq) continue;
        this.newest.set(key, seq);
        this.confirmed.set(key, { seq, value: v, at });
      }
    }
    this.changed();
    return null;
  }
}
