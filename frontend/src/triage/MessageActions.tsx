// The reading pane's triage actions: unsubscribe, block the sender, snooze, the sender's category.
import { cloneElement } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import type { Email } from '../api/types';
import type { EmailCategory } from '../api/triage-commands';
import { call } from '../api/commands';
import { errorText, isCommandMissing } from '../bridge/bridge';
import { t } from '../strings';
import { SNOOZE_CHOICES, SnoozeChoice, snoozeWakeTime, wakeLabel } from './snooze';
import { SnoozeDialog } from './SnoozeDialog';
import { Dialog } from '../accounts/Dialog';
import type { ComponentChildren } from 'preact';
import { placeMenu, type MenuItem, type MenuPlace } from '../app/ContextMenu';
import type { ToolbarItem } from '../app/OverflowToolbar';
import { dateTime } from '../dates';
import './triage.css';

export interface MessageActionsProps {
  bridge: Bridge;
  email: Email;
  // The message left the view (snoozed, moved) or changed.
  onChanged(): void;
  announce(text: string): void;
  // Snoozes the message the way the window does (it leaves the list and the reader at once);
  // the failure's text, or null. Without it the message is snoozed here and onChanged follows.
  snooze?(choice: SnoozeChoice): Promise<string | null>;
}

export { SNOOZE_CHOICES };
const CATEGORIES: EmailCategory[] = ['personal', 'newsletter', 'marketing', 'transactional'];

type Unsub = { kind: 'none' } | { kind: 'offer' } | { kind: 'busy' } | { kind: 'done'; text: string; ok: boolean };

// The triage actions of one message as toolbar items, with the dialogs and the status line that
// go with them.
export function useMessageActions(props: MessageActionsProps): { items: ToolbarItem[]; after: ComponentChildren } {
  const { bridge, email } = props;
  const [category, setCategory] = useState<EmailCategory | null>(null);
  const [unsub, setUnsub] = useState<Unsub>({ kind: 'none' });
  const [snoozeOpen, setSnoozeOpen] = useState(false);
  // Where the snooze menu opens: below its button, in the window's own coordinates. The menu
  // stands outside the toolbar's box (which clips what leaves its one row).
  const [menuAt, setMenuAt] = useState<MenuPlace>({ x: 0, y: 0 });
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [customOpen, setCustomOpen] = useState(false);
  const [confirmBlock, setConfirmBlock] = useState(false);
  const snoozeButton = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    setCategory(null);
    setUnsub({ kind: 'none' });
    setError('');
    setSnoozeOpen(false);
    call(bridge, 'get_email_category', { emailId: email.id }).then(
      (c) => live && setCategory(c),
      () => undefined,
    );
    call(bridge, 'check_unsubscribe_header', { emailId: email.id }).then(
      (header) => live && setUnsub(header ? { kind: 'offer' } : { kind: 'none' }),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [bridge, email.id]);

  useLayoutEffect(() => {
    if (!snoozeOpen) return;
    const button = snoozeButton.current?.getBoundingClientRect();
    const box = menu.current;
    if (!button || !box) return;
    setMenuAt(placeMenu({ x: button.left, y: button.bottom + 4 }, { width: box.offsetWidth, height: box.offsetHeight }, { width: innerWidth, height: innerHeight }));
  }, [snoozeOpen]);

  useEffect(() => {
    if (!snoozeOpen) return;
    // Focusing an item must not scroll the toolbar's clipped row to it.
    menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus({ preventScroll: true });
    // A click anywhere else closes the menu.
    const away = (e: MouseEvent) => {
      const box = menu.current?.parentElement;
      if (box && !box.contains(e.target as Node)) setSnoozeOpen(false);
    };
    // Placed by the window, the menu would stay behind while its button scrolls away.
    const scrolled = (e: Event) => {
      if (!menu.current?.contains(e.target as Node)) setSnoozeOpen(false);
    };
    document.addEventListener('mousedown', away);
    document.addEventListener('scroll', scrolled, true);
    return () => {
      document.removeEventListener('mousedown', away);
      document.removeEventListener('scroll', scrolled, true);
    };
  }, [snoozeOpen]);

  const fail = (err: unknown) => {
    if (!isCommandMissing(err)) setError(errorText(err));
  };

  const snooze = async (choice: SnoozeChoice) => {
    setSnoozeOpen(false);
    setCustomOpen(false);
    const said = typeof choice === 'string' ? t('triage.snoozedFor', { when: t(`triage.snooze.${choice}`) }) : t('triage.snoozedUntil', { when: dateTime(choice.until) });
    if (props.snooze) {
      const failed = await props.snooze(choice);
      if (failed === null) props.announce(said);
      return;
    }
    setBusy(true);
    try {
      if (typeof choice === 'string') await call(bridge, 'snooze_email', { emailId: email.id, duration: choice });
      else await call(bridge, 'snooze_email_until', { emailId: email.id, until: choice.until.toISOString() });
      props.announce(said);
      props.onChanged();
    } catch (err) {
      fail(err);
    } finally {
      setBusy(false);
    }
  };

  const changeCategory = async (next: EmailCategory) => {
    const before = category;
    setCategory(next);
    try {
      await call(bridge, 'set_email_category', { emailId: email.id, category: next, applyToSender: true });
      props.announce(t('triage.movedSender', { sender: email.from.email, category: t(`triage.cat.${next}`) }));
      props.onChanged();
    } catch (err) {
      setCategory(before);
      fail(err);
    }
  };

  const unsubscribe = async () => {
    setUnsub({ kind: 'busy' });
    try {
      const r = await call(bridge, 'unsubscribe_sender', { emailId: email.id });
      const ok = r.type === 'Success';
      const text = ok ? t('triage.unsubscribed', { sender: email.from.email }) : t('triage.unsubscribeFailed', { reason: r.reason });
      setUnsub({ kind: 'done', ok, text });
      props.announce(text);
    } catch (err) {
      setUnsub({ kind: 'done', ok: false, text: t('triage.unsubscribeFailed', { reason: errorText(err) }) });
    }
  };

  const block = async () => {
    setConfirmBlock(false);
    setBusy(true);
    try {
      await call(bridge, 'block_sender', { address: email.from.email, accountId: email.account_id });
      props.announce(t('triage.blocked.blocked', { address: email.from.email }));
      props.onChanged();
    } catch (err) {
      fail(err);
    } finally {
      setBusy(false);
    }
  };

  const menuKeys = (e: KeyboardEvent) => {
    const items = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const i = items.indexOf(document.activeElement as HTMLElement);
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      setSnoozeOpen(false);
      snoozeButton.current?.focus();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const next = (i + (e.key === 'ArrowDown' ? 1 : -1) + items.length) % items.length;
      items[next]?.focus({ preventScroll: true });
    }
  };

  const now = new Date();
  const snoozeNode = (
    <div class="tri-snooze">
      <button
        ref={snoozeButton}
        type="button"
        class="ghost"
        aria-haspopup="menu"
        aria-expanded={snoozeOpen}
        disabled={busy}
        onClick={() => setSnoozeOpen(!snoozeOpen)}
      >
        {t('triage.snooze')}
      </button>
      {snoozeOpen ? (
        <div ref={menu} class="tri-menu" role="menu" aria-label={t('triage.snoozeUntil')} style={{ left: `${menuAt.x}px`, top: `${menuAt.y}px` }} onKeyDown={menuKeys}>
          {SNOOZE_CHOICES.map((d) => (
            <button key={d} type="button" role="menuitem" tabIndex={-1} data-snooze={d} onClick={() => snooze(d)}>
              <span>{t(`triage.snooze.${d}`)}</span>
              <span class="muted">{wakeLabel(snoozeWakeTime(d, now), now)}</span>
            </button>
          ))}
          <button type="button" role="menuitem" tabIndex={-1} aria-haspopup="dialog" onClick={() => { setSnoozeOpen(false); setCustomOpen(true); }}>
            <span>{t('triage.snoozeCustom')}</span>
          </button>
        </div>
      ) : null}
    </div>
  );
  const items: ToolbarItem[] = [
    {
      key: 'snooze',
      node: snoozeNode,
      menu: {
        label: t('triage.snooze'),
        submenu: [
          ...SNOOZE_CHOICES.map((d): MenuItem => ({ label: `${t(`triage.snooze.${d}`)} · ${wakeLabel(snoozeWakeTime(d, now), now)}`, onSelect: () => void snooze(d) })),
          { label: t('triage.snoozeCustom'), onSelect: () => setCustomOpen(true) },
        ],
      },
    },
  ];
  if (unsub.kind === 'offer')
    items.push({
      key: 'unsubscribe',
      node: (
        <button type="button" class="ghost" onClick={unsubscribe}>
          {t('triage.unsubscribe')}
        </button>
      ),
      menu: { label: t('triage.unsubscribe'), onSelect: () => void unsubscribe() },
    });
  items.push({
    key: 'block',
    node: (
      <button type="button" class="ghost danger" disabled={busy} aria-haspopup="dialog" onClick={() => setConfirmBlock(true)} aria-label={t('triage.blockOf', { address: email.from.email })}>
        {t('triage.block')}
      </button>
    ),
    menu: { label: t('triage.blockOf', { address: email.from.email }), danger: true, disabled: busy, onSelect: () => setConfirmBlock(true) },
  });
  if (category)
    items.push({
      key: 'category',
      node: (
        <label class="tri-inline">
          {t('triage.category')}
          <select value={category} onChange={(e) => changeCategory((e.target as HTMLSelectElement).value as EmailCategory)}>
            {CATEGORIES.map((c) => (
              <option key={c} value={c}>
                {t(`triage.cat.${c}`)}
              </option>
            ))}
          </select>
        </label>
      ),
      menu: {
        label: t('triage.categoryOf', { category: t(`triage.cat.${category}`) }),
        submenu: CATEGORIES.map((c): MenuItem => ({ label: c === category ? `✓ ${t(`triage.cat.${c}`)}` : t(`triage.cat.${c}`), onSelect: () => void changeCategory(c) })),
      },
    });

  const after = (
    <>
      {unsub.kind === 'busy' ? (
        <span class="muted busy" role="status">
          {t('triage.unsubscribing')}
        </span>
      ) : unsub.kind === 'done' ? (
        <span class={unsub.ok ? 'muted' : 'error'} role="status">
          {unsub.text}
        </span>
      ) : null}
      {error ? (
        <span class="error" role="alert">
          {error}
        </span>
      ) : null}
      {customOpen && <SnoozeDialog count={1} onCancel={() => setCustomOpen(false)} onSnooze={(until) => void snooze({ until })} />}
      {confirmBlock && (
        <Dialog id="block-sender" title={t('triage.blockTitle', { address: email.from.email })} onClose={() => setConfirmBlock(false)}>
          <p>{t('triage.blockBody', { address: email.from.email })}</p>
          <div class="actions">
            <button type="button" class="ghost" data-autofocus onClick={() => setConfirmBlock(false)}>{t('triage.blockCancel')}</button>
            <button type="button" class="primary danger" onClick={() => void block()}>{t('triage.blockConfirm')}</button>
          </div>
        </Dialog>
      )}
    </>
  );
  return { items, after };
}

// The triage actions as a row of their own.
export function MessageActions(props: MessageActionsProps) {
  const { items, after } = useMessageActions(props);
  return (
    <div class="tri-actions-bar" role="toolbar" aria-label={t('triage.messageActions')}>
      {items.map((i) => cloneElement(i.node, { key: i.key }))}
      {after}
    </div>
  );
}
