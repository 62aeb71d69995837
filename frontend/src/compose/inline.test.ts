import { describe, expect, it } from 'vitest';
import { inlineImages } from './inline';

const png = 'iVBORw0KGgo=';
const id = (n: number) => `i${n}@test`;

describe('inlineImages', () => {
  it.each([
    ['no image', '<p>Hi</p>', '<p>Hi</p>', []],
    ['a remote image stays as it is', '<img src="https://example.org/a.png">', '<img src="https://example.org/a.png">', []],
    [
      'a data: image becomes a cid: part named by its alt text',
      `<p>Logo <img src="data:image/png;base64,${png}" alt="logo.png"></p>`,
      '<p>Logo <img src="cid:i1@test" alt="logo.png"></p>',
      [{ filename: 'logo.png', mimeType: 'image/png', data: png, contentId: 'i1@test' }],
    ],
    [
      'the same image twice is one part; another gets its own id and a made-up name',
      `<img src="data:image/png;base64,${png}"><img src="data:image/png;base64,${png}"><img src="data:image/jpeg;base64,/9j/">`,
      '<img src="cid:i1@test"><img src="cid:i1@test"><img src="cid:i2@test">',
      [
        { filename: 'image-1.png', mimeType: 'image/png', data: png, contentId: 'i1@test' },
        { filename: 'image-2.jpg', mimeType: 'image/jpeg', data: '/9j/', contentId: 'i2@test' },
      ],
    ],
    ['a data: URL that is no image is not sent as one', '<img src="data:text/html;base64,PGI+">', '<img src="data:text/html;base64,PGI+">', []],
  ])('%s', (_what, html, expectedHtml, expectedImages) => {
    const out = inlineImages(html, id);
    expect(out.html).toBe(expectedHtml);
    expect(out.images).toEqual(expectedImages);
  });

  it('makes content ids a message id can carry', () => {
    const out = inlineImages(`<img src="data:image/gif;base64,R0lG">`);
    expect(out.images[0].contentId).toMatch(/^[A-Za-z0-9.\-]+@wrenfold$/);
  });
});
