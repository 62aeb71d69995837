import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/preact';
import { FakeBridge } from '../bridge/fake';
import { DatabaseProblemScreen } from './DatabaseProblem';

describe('the database problem screen', () => {
  it('says what happened, where the file is, that it was left untouched and how to start afresh', () => {
    const cases = [
      { kind: 'damaged' as const, damage: 'database disk image is malformed', says: /is damaged \(database disk image is malformed\)/ },
      { kind: 'emptied' as const, damage: '', says: /is empty, though Wrenfold has stored them in it before/ },
    ];
    for (const c of cases) {
      const bridge = new FakeBridge();
      const closed: unknown[] = [];
      bridge.on('plugin:window|close', (args) => {
        closed.push(args);
        return null;
      });
      const { unmount } = render(
        <DatabaseProblemScreen bridge={bridge} problem={{ kind: c.kind, path: '/home/u/.local/share/wrenfold/wrenfold.db', damage: c.damage }} />,
      );
      expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Wrenfold cannot open its database');
      expect(screen.getByText(c.says)).toBeTruthy();
      expect(screen.getByText('/home/u/.local/share/wrenfold/wrenfold.db')).toBeTruthy();
      expect(screen.getByText(/left this file untouched/)).toBeTruthy();
      expect(
        screen.getByText(
          'In the folder /home/u/.local/share/wrenfold, rename wrenfold.db to wrenfold.db.damaged (and wrenfold.db-wal and wrenfold.db-shm the same way, if they are there).',
        ),
      ).toBeTruthy();
      fireEvent.click(screen.getByRole('button', { name: 'Close' }));
      expect(closed).toEqual([{}]);
      unmount();
    }
  });
});
