// What the composer reads before and while the message is written: the accounts, the message it
// starts from (a draft taken up again with its files, or the original of an answer or forward,
// its whole body and a forward's files), the templates, and the signatures of the account
// writing. Each answer goes to the composer's reducer; one that comes after the composer has
// gone is dropped.
import type { Dispatch } from 'preact/hooks';
import { useEffect } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import type { Account, AppSettings } from '../api/types';
import type { StoredEmail } from '../api/compose-commands';
import { call } from '../api/commands';
import { t } from '../strings';
import { prefillFrom } from './prefill';
import type { DraftSaver } from './drafts';
import type { ComposeRequest } from './request';
import { draftAttachments, forwardedContent } from './stored-files';
import { READ_BODY_BYTES, bounded, shownBody } from '../mail/shown-body';
import type { Attached, ComposerAction } from './composer-state';

// Once, as the composer opens. `saver` learns that a draft taken up is stored already.
export function useComposerStart(bridge: Bridge, settings: AppSettings, request: ComposeRequest, dispatch: Dispatch<ComposerAction>, saver: DraftSaver): void {
  useEffect(() => {
    let live = true;
    (async () => {
      let list: Account[] = [];
      try {
        list = await call(bridge, 'list_accounts', {});
      } catch (err) {
        if (live) dispatch({ type: 'load-failed', text: errorText(err) });
      }
      if (!live) return;
      dispatch({ type: 'accounts', list });
      const preferred = list.find((a) => a.id === settings.default_account_id) ?? list.find((a) => a.is_default) ?? list[0];
      let chosen = preferred?.id ?? '';
      if (request.mode !== 'new') {
        try {
          // A draft is taken up whole; an answer quotes the body as the reader shows it (below).
          const email = (await call(bridge, 'get_email', request.mode === 'draft' ? { emailId: request.emailId } : { emailId: request.emailId, bodyLimit: READ_BODY_BYTES })) as StoredEmail;
          if (!live) return;
          chosen = email.account_id || chosen;
          if (request.mode === 'draft') {
            // A draft from the server (another program's, or ours after a new start) may have
            // its body there only.
            let draft = email;
            if (!draft.body_fetched) {
              try {
                draft = { ...email, ...(await call(bridge, 'fetch_email_body', { emailId: request.emailId })) };
              } catch (err) {
                if (live) dispatch({ type: 'load-failed', text: t('compose.loadFailed', { text: errorText(err) }) });
              }
              if (!live) return;
            }
            const files = await draftAttachments(bridge, draft);
            if (!live) return;
            dispatch({
              type: 'draft',
              draft: {
                to: draft.to ?? [],
                cc: draft.cc ?? [],
                bcc: draft.bcc ?? [],
                subject: draft.subject ?? '',
                bodyHtml: draft.body_html,
                bodyText: draft.body_text,
                threading: { inReplyTo: draft.in_reply_to ?? null, references: draft.references ?? [] },
                attachments: files,
              },
            });
            // The stored draft is replaced by the next save under the same id.
            saver.markStored(email.account_id);
          } else {
            // The quote is of the whole message, not of its first lines.
            let original = email;
            if (!original.body_fetched) {
              try {
                original = { ...email, ...(await call(bridge, 'fetch_email_body', { emailId: request.emailId })) };
              } catch {
                // What the store holds of it is quoted.
              }
              if (!live) return;
            }
            // Quoted as the reader shows it: a huge or deeply nested body parsed whole here held
            // the composer for minutes. The files a forward carries are the server's copy's.
            let simplified = false;
            if (bounded(original)) {
              try {
                const shown = await shownBody(bridge, original);
                if (!live) return;
                original = shown.email;
                simplified = shown.simplified;
              } catch {
                // What the store holds of it is quoted.
              }
            }
            let files: Attached[] = [];
            let missing = false;
            if (request.mode === 'forward') {
              const carried = await forwardedContent(bridge, original);
              if (!live) return;
              if (carried) {
                original = { ...original, body_html: carried.html };
                files = carried.files;
              } else missing = original.attachments.length > 0;
            }
            const p = prefillFrom(original, request.mode, list.map((a) => a.email));
            dispatch({
              type: 'answer',
              answer: { to: p.to, cc: p.cc, subject: p.subject, html: p.html, threading: { inReplyTo: p.inReplyTo, references: p.references }, attachments: files },
            });
            if (missing) dispatch({ type: 'problem', text: t('compose.forwardFilesMissing') });
            else if (simplified) dispatch({ type: 'problem', text: t('compose.quoteSimplified') });
          }
        } catch (err) {
          if (live) dispatch({ type: 'load-failed', text: t('compose.loadFailed', { text: errorText(err) }) });
        }
      }
      if (!live) return;
      dispatch({ type: 'ready', accountId: chosen });
    })();
    call(bridge, 'list_templates', {}).then((list) => live && dispatch({ type: 'templates', list }), () => undefined);
    return () => {
      live = false;
    };
  }, []);
}

// The account's signatures; its default one is chosen unless the user chose already.
export function useAccountSignatures(bridge: Bridge, accountId: string, accounts: Account[] | null, account: Account | null, dispatch: Dispatch<ComposerAction>): void {
  useEffect(() => {
    if (!accountId) return;
    let live = true;
    call(bridge, 'list_signatures', { accountId }).then(
      (list) => live && dispatch({ type: 'signatures', list, accountSignature: !!account?.signature }),
      () => live && dispatch({ type: 'signatures-unread' }),
    );
    return () => {
      live = false;
    };
  }, [accountId, accounts]);
}
