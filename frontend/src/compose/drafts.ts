// Drafts saved while the user types: one save a short while after the last change, one id for
// the whole life of the message so each save replaces the previous one, saves one after another
// so an older text never lands after a newer one. Saves while typing stay local; leaving the
// composer uploads the draft, also when its last text was saved locally already.
import type { Bridge } from '../bridge/bridge';
import { call } from '../api/commands';
import type { SaveDraftArgs } from '../api/compose-commands';

export type DraftContent = Omit<SaveDraftArgs, 'draftId' | 'uploadToImap'>;

export const DRAFT_DELAY_MS = 1500;

export function newDraftId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  // Older engines: a version 4 UUID from the same random source.
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export class DraftSaver {
  readonly id: string;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private pending: DraftContent | null = null;
  private chain: Promise<void> = Promise.resolve();
  // What the last save stored, and whether the server's Drafts has that too.
  private lastSaved: DraftContent | null = null;
  private uploaded = true;
  // The account whose Drafts folder holds the last saved copy; null while nothing is stored.
  private storedIn: string | null;
  private closed = false;

  constructor(
    private bridge: Bridge,
    private onSaved: (ok: boolean, error?: unknown) => void,
    // A draft taken up again keeps its id and is already stored.
    existing?: { id: string; accountId?: string },
    private delayMs = DRAFT_DELAY_MS,
  ) {
    this.id = existing?.id ?? newDraftId();
    this.storedIn = existing?.accountId ?? null;
  }

  get stored(): boolean {
    return this.storedIn !== null;
  }

  // Called on every change; the save runs once the typing pauses.
  changed(content: DraftContent): void {
    if (this.closed) return;
    this.pending = content;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush(false);
    }, this.delayMs);
  }

  // Saves what is waiting now. `upload` also puts it in the server's Drafts folder, and with
  // nothing waiting uploads the last text saved only locally.
  flush(upload: boolean): Promise<void> {
    if (this.timer) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    const content = this.pending;
    this.pending = null;
    if (content) this.chain = this.chain.then(() => this.save(content, upload));
    else if (upload)
      this.chain = this.chain.then(() => (this.lastSaved && !this.uploaded ? this.save(this.lastSaved, true) : undefined));
    return this.chain;
  }

  private async save(content: DraftContent, upload: boolean): Promise<void> {
    if (this.closed) return;
    try {
      // A draft moves with the sender: the copy in the other account's folder goes first.
      if (this.storedIn && this.storedIn !== content.accountId) {
        await call(this.bridge, 'delete_draft', { draftId: this.id, accountId: this.storedIn });
        this.storedIn = null;
      }
      await call(this.bridge, 'save_draft', { args: { ...content, draftId: this.id, uploadToImap: upload } });
      this.storedIn = content.accountId;
      this.lastSaved = content;
      this.uploaded = upload;
      this.onSaved(true);
    } catch (err) {
      // The local row may have been written before the server step failed: the next upload
      // carries this text, never an older one, and the next save goes into that same row.
      this.lastSaved = content;
      this.uploaded = false;
      await this.learnWhereStored();
      this.onSaved(false, err);
    }
  }

  // A failed save answers no more than its error: the store says whether the row is there.
  private async learnWhereStored(): Promise<void> {
    try {
      const row = await call(this.bridge, 'get_email', { emailId: this.id });
      if (row?.account_id) this.storedIn = row.account_id;
    } catch {
      // Not stored (or the store cannot tell): what the composer knew stays.
    }
  }

  // The message taken up is stored already, in this account's Drafts.
  markStored(accountId: string): void {
    this.storedIn = accountId;
  }

  // Stops saving; with `remove`, the stored copy is deleted (the message was sent or discarded).
  async close(remove: boolean): Promise<void> {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.pending = null;
    await this.chain;
    this.closed = true;
    if (remove && this.storedIn) {
      const account = this.storedIn;
      this.storedIn = null;
      await call(this.bridge, 'delete_draft', { draftId: this.id, accountId: account });
    }
  }

  // Taken up again after an undone send.
  reopen(): void {
    this.closed = false;
  }
}
