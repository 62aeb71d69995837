import { describe, expect, it } from 'vitest';
import { attachmentBase64, inlineImages } from './mime';

const raw = [
  'From: a@b.example',
  'Content-Type: multipart/mixed; boundary="outer"',
  '',
  'preamble',
  '--outer',
  'Content-Type: multipart/alternative; boundary=inner',
  '',
  '--inner',
  'Content-Type: text/plain',
  '',
  'Hello',
  '--inner',
  'Content-Type: text/html',
  '',
  '<p>Hello</p>',
  '--inner--',
  '--outer',
  'Content-Type: application/pdf; name="report.pdf"',
  'Content-Disposition: attachment;',
  ' filename="report.pdf"',
  'Content-Transfer-Encoding: base64',
  '',
  'JVBERi0x',
  'LjQK',
  '--outer',
  "Content-Type: text/plain",
  "Content-Disposition: attachment; filename*=utf-8''notes%20%C3%A9t%C3%A9.txt",
  'Content-Transfer-Encoding: quoted-printable',
  '',
  'caf=C3=A9 =',
  'ok',
  '--outer--',
  '',
].join('\r\n');

describe('attachmentBase64', () => {
  it.each([
    { name: 'a base64 part inside nested multiparts, folded header', file: 'report.pdf', index: 0, want: 'JVBERi0xLjQK' },
    { name: 'a quoted-printable part with an RFC 2231 name', file: 'notes été.txt', index: 1, want: btoa('caf\u00c3\u00a9 ok') },
    { name: 'the name wins over a stale index', file: 'report.pdf', index: 1, want: 'JVBERi0xLjQK' },
  ])('$name', ({ file, index, want }) => {
    expect(attachmentBase64(raw, file, index)).toBe(want);
  });

  it('finds nothing in a message without attachments', () => {
    expect(attachmentBase64('Subject: x\r\n\r\nbody', 'a.txt', 0)).toBeNull();
  });
});

describe('inlineImages', () => {
  const related = [
    'Content-Type: multipart/related; boundary=r',
    '',
    '--r',
    'Content-Type: text/html',
    '',
    '<img src="cid:logo@x">',
    '--r',
    'Content-Type: image/png',
    'Content-ID: <logo@x>',
    'Content-Transfer-Encoding: base64',
    '',
    'iVBORw0K',
    '--r',
    'Content-Type: text/html',
    'Content-ID: <page@x>',
    '',
    '<script>x()</script>',
    '--r--',
  ].join('\r\n');

  it('gives image parts by their Content-ID, and nothing for parts that are not images or not there', () => {
    expect(inlineImages(related, ['cid:logo@x', 'cid:page@x', 'cid:gone@x'])).toEqual({ 'cid:logo@x': 'data:image/png;base64,iVBORw0K' });
  });
});
