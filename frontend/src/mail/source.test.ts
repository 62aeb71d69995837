import { describe, expect, it } from 'vitest';
import type { Folder } from '../api/types';
import { folder } from './testing';
import { folderTree } from './source';

const tree = (list: Folder[]) => folderTree(list).map((n) => `${'  '.repeat(n.depth)}${n.folder.path}`);

describe('folderTree', () => {
  it.each<[string, Folder[], string[]]>([
    [
      'yearly archive folders under Archive, special folders first, the rest by path',
      [
        folder('w', 'Work', { path: 'Work' }),
        folder('a24', '2024', { path: 'Archive/2024' }),
        folder('i', 'Inbox', { path: 'INBOX', special: 'Inbox' }),
        folder('a', 'Archive', { path: 'Archive', special: 'Archive' }),
        folder('a23', '2023', { path: 'Archive/2023' }),
        folder('t', 'Trash', { path: 'Trash', special: 'Trash' }),
      ],
      ['INBOX', 'Archive', '  Archive/2023', '  Archive/2024', 'Trash', 'Work'],
    ],
    [
      'a dot-separated server: subfolders of the inbox and deeper levels',
      [
        folder('i', 'INBOX', { path: 'INBOX', special: 'Inbox' }),
        folder('r', 'Receipts', { path: 'INBOX.Receipts' }),
        folder('r2', '2024', { path: 'INBOX.Receipts.2024' }),
        folder('p', 'Projects', { path: 'Projects' }),
      ],
      ['INBOX', '  INBOX.Receipts', '    INBOX.Receipts.2024', 'Projects'],
    ],
    [
      'a subfolder whose parent is not listed stays at the top; a name that only begins like another is no child',
      [
        folder('o', 'Old', { path: 'Gone/Old' }),
        folder('x', 'Ideas', { path: 'Ideas' }),
        folder('y', 'Ideas2', { path: 'Ideas2' }),
      ],
      ['Gone/Old', 'Ideas', 'Ideas2'],
    ],
    [
      'a stored parent id wins over the path',
      [
        folder('p', 'Projects', { path: 'Projects' }),
        folder('q', 'Q3', { path: 'Q3', parent_id: 'p' }),
      ],
      ['Projects', '  Q3'],
    ],
    [
      'parents that name each other are each listed once',
      [
        folder('a', 'A', { path: 'A', parent_id: 'b' }),
        folder('b', 'B', { path: 'B', parent_id: 'a' }),
        folder('c', 'C', { path: 'C' }),
      ],
      ['C', 'A', '  B'],
    ],
  ])('%s', (_name, list, expected) => {
    expect(tree(list)).toEqual(expected);
  });

  it('keeps the folders of two accounts apart even when their paths are the same', () => {
    const list = [
      folder('a1', 'Archive', { path: 'Archive', account_id: 'a1' }),
      folder('a2y', '2024', { path: 'Archive/2024', account_id: 'a2' }),
    ];
    expect(folderTree(list).map((n) => n.depth)).toEqual([0, 0]);
  });
});
