// Messages read before the key or click that opens them (the rows beside the open one, the row
// under the pointer), so the reader shows a stored body in the frame of the key itself instead of
// a round trip and a frame later. Only messages whose body is stored are kept: a body still on
// the server is fetched when it is opened, as before. What is kept is shown at once and read
// again as the message opens (the reader's own call), so a change since it was read ahead lasts
// only until that answer.
import type { Bridge } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Email } from '../api/types';
import type { OptimisticStore } from './optimistic';
import { READ_BODY_BYTES, bounded, shownBody } from './shown-body';

export interface ReadAheadEntry {
  // With its HTML body as the reader's frame gets it (bounded by the back end), never as stored.
  email: Email;
  // The back end rebuilt the body to fit its bounds.
  simplified: boolean;
  // The store's ticket taken as it was asked for: changes confirmed after it stay over its flags.
  ticket: number;
}

// Enough for the rows on either side of the open one and a few under the pointer.
const KEPT = 12;

export class ReadAhead {
  private readonly bridge: Bridge;
  private readonly store: OptimisticStore;
  // Oldest first (a Map keeps the order of insertion).
  private readonly kept = new Map<string, ReadAheadEntry>();
  // Asked for and not answered yet, each with its own token: an answer overtaken by the reader's
  // own or by forget() is dropped.
  private readonly asking = new Map<string, object>();

  constructor(bridge: Bridge, store: OptimisticStore) {
    this.bridge = bridge;
    this.store = store;
  }

  // The message as read ahead, when its body is stored; undefined otherwise.
  peek(id: string): ReadAheadEntry | undefined {
    return this.kept.get(id);
  }

  // Asks for those of these messages that are neither kept nor asked for already; an answer
  // without a stored body, or a failure, is not kept (the reader asks again when it opens).
  read(ids: readonly string[]): void {
    for (const id of ids) {
      if (this.kept.has(id) || this.asking.has(id)) continue;
      const token = {};
      this.asking.set(id, token);
      const ticket = this.store.ticket();
      const mine = () => this.asking.get(id) === token;
      const ask = async (): Promise<ReadAheadEntry | null> => {
        const email = await call(this.bridge, 'get_email', { emailId: id, bodyLimit: READ_BODY_BYTES });
        if (!email.body_fetched || !mine()) return null;
        return bounded(email) ? { ...(await shownBody(this.bridge, email)), ticket } : { email, simplified: false, ticket };
      };
      ask().then(
        (entry) => {
          if (!mine()) return;
          this.asking.delete(id);
          if (entry) this.keep(id, entry);
        },
        () => {
          if (mine()) this.asking.delete(id);
        },
      );
    }
  }

  // The reader's own answer for a message, newer than anything read ahead.
  keep(id: string, entry: ReadAheadEntry): void {
    this.asking.delete(id);
    this.kept.delete(id);
    if (!entry.email.body_fetched) return;
    this.kept.set(id, entry);
    while (this.kept.size > KEPT) this.kept.delete(this.kept.keys().next().value!);
  }

  // Its stored copy changed (fetched again from the server): what was read ahead is old.
  forget(id: string): void {
    this.asking.delete(id);
    this.kept.delete(id);
  }
}
