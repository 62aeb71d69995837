import { describe, expect, it } from 'vitest';
import { isValidEmail, parseAddress, recipientProblem, splitAddresses } from './addresses';

describe('addresses', () => {
  it.each([
    ['ada@example.org', true],
    ['first.last+tag@sub.example.co.uk', true],
    ["o'brien@example.ie", true],
    ['user@xn--bcher-kva.example', true],
    ['jürgen@bücher.example', false],
    ['info@bücher.example', true],
    ['ada@example', false],
    ['ada@@example.org', false],
    ['ada@exa@mple.org', false],
    ['@example.org', false],
    ['ada@', false],
    ['ada example@example.org', false],
    ['.ada@example.org', false],
    ['ada.@example.org', false],
    ['ada..b@example.org', false],
    ['ada@-example.org', false],
    ['ada@example-.org', false],
    ['ada@example..org', false],
    ['Ada <ada@example.org>', false],
    ['', false],
  ])('%s is well formed: %s', (text, ok) => {
    expect(isValidEmail(text)).toBe(ok);
  });

  it('reads the forms people type, and splits lists outside quotes and brackets', () => {
    expect(parseAddress('  Ada Lovelace <ada@example.org> ')).toEqual({ name: 'Ada Lovelace', email: 'ada@example.org' });
    expect(parseAddress('"Lovelace, Ada" <ada@example.org>')).toEqual({ name: 'Lovelace, Ada', email: 'ada@example.org' });
    expect(parseAddress('<ada@example.org>')).toEqual({ name: null, email: 'ada@example.org' });
    expect(parseAddress('ada@example.org')).toEqual({ name: null, email: 'ada@example.org' });
    expect(parseAddress('   ')).toBeNull();
    expect(splitAddresses('"Lovelace, Ada" <ada@example.org>; bob@example.org,\ncy@example.org,,')).toEqual([
      '"Lovelace, Ada" <ada@example.org>',
      'bob@example.org',
      'cy@example.org',
    ]);
  });

  it('names the first address that stops a send, or the lack of any recipient', () => {
    const a = (email: string) => ({ name: null, email });
    expect(recipientProblem({ to: [], cc: [], bcc: [] })).toEqual({ kind: 'none' });
    expect(recipientProblem({ to: [], cc: [], bcc: [a('hidden@example.org')] })).toBeNull();
    expect(recipientProblem({ to: [a('ok@example.org')], cc: [a('bad@')], bcc: [a('worse')] })).toEqual({
      kind: 'invalid',
      field: 'cc',
      address: 'bad@',
    });
  });
});
