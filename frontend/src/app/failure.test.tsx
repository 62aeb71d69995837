import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/preact';
import { FailureText, explainFailure } from './failure';

describe('a failure in plain words', () => {
  afterEach(cleanup);

  it.each([
    ['IMAP: authentication error: no response: [AUTHENTICATIONFAILED] Authentication failed. (0.001 + 0.000 secs)', 'The server refused the user name or password.'],
    ['SMTP: 535 5.7.8 Error: authentication failed', 'The server refused the user name or password.'],
    ['IMAP: no response: [UNAVAILABLE] Internal error occurred', 'The server is busy or unavailable just now. Try again in a while.'],
    ['IMAP: no response: [OVERQUOTA] Quota exceeded', 'The mailbox on the server is full.'],
    ['IMAP: no response: [ALREADYEXISTS] Mailbox already exists', 'The server already has a folder of that name.'],
    ['IMAP: no response: [NONEXISTENT] Mailbox doesn\'t exist: Old', 'The server has no such folder.'],
    ['IMAP: TLS error: certificate verify failed', 'The secure connection to the server failed.'],
    ['IMAP: connection error: Name or service not known', 'The server’s name was not found.'],
    ['IMAP: connection error: connection refused', 'The server could not be reached.'],
    ['IMAP: operation timed out', 'The server did not answer in time.'],
    ['storage: not found', 'That is no longer there.'],
    ['Sync not yet initialized', 'Wrenfold is still starting. Try again in a few seconds.'],
    ['IMAP STORE failed: mailbox is read-only', 'Something went wrong; the details say what.'],
    ['Failed to write attachment: Permission denied (os error 13)', 'Something went wrong; the details say what.'],
  ])('%s', (text, words) => {
    expect(explainFailure(text)).toEqual({ words, details: text });
  });

  it('keeps a message already written for people as it is, with nothing behind it', () => {
    expect(explainFailure('No Trash folder found for account a1')).toEqual({ words: 'No Trash folder found for account a1', details: null });
  });

  it('puts the back end’s text behind Details, once', () => {
    const text = 'IMAP: authentication error: no response: [AUTHENTICATIONFAILED] Authentication failed. (0.001 + 0.000 secs)';
    const { container } = render(<p><FailureText text={text} lead={(w) => `That did not work: ${w}`} /></p>);
    expect(screen.getByText('That did not work: The server refused the user name or password.')).toBeTruthy();
    const details = container.querySelector('details')!;
    expect(details.open).toBe(false);
    expect(details.querySelector('summary')!.textContent).toBe('Details');
    expect(details.querySelector('code')!.textContent).toBe(text);
    expect(container.textContent!.split('[AUTHENTICATIONFAILED]').length - 1).toBe(1);
  });
});
