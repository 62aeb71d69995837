import { describe, expect, it } from 'vitest';
import { previewOf } from './preview';

const of = (body_text: string | null, body_html: string | null = null, snippet = '') => previewOf({ snippet, body_text, body_html });

describe('the list line of a message', () => {
  it.each([
    ['the stored snippet first', of('Body', null, 'Stored snippet'), 'Stored snippet'],
    ['a plain body, its lines joined', of('Hello Ada,\r\n\r\nThe minutes are attached.\n'), 'Hello Ada, The minutes are attached.'],
    ['without the quoted lines and the signature', of('Yes, Thursday.\n> On Mon, Bob wrote:\n> Lunch?\n-- \nAda'), 'Yes, Thursday.'],
    ['HTML without its tags, styles and comments', of(null, '<html><head><style>p{color:red}</style></head><body><!-- x --><p>Dear&nbsp;Ada &amp; Bob,</p><p>see&#8230;</p></body></html>'), 'Dear Ada & Bob, see…'],
    ['every named reference, as the browser reads it', of(null, '<p>Stalls open at ten. Oranges 3&nbsp;&euro; &ndash; jam &hellip; caf&eacute; &lt;b&gt;</p>'), 'Stalls open at ten. Oranges 3 € – jam … café <b>'],
    ['an HTML tag cut off at the end of what is looked at', of(null, '<p>Short</p><img src="x'), 'Short'],
    ['nothing fetched yet', of(null), ''],
  ])('%s', (_name, got, want) => {
    expect(got).toBe(want);
  });

  it('is one short line however long the body', () => {
    const line = of('word '.repeat(5000));
    expect(line.length).toBe(160);
    expect(line.endsWith('…')).toBe(true);
  });
});
