import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/preact';
import { OverflowToolbar, fittingItems, newToolbarMemory, type ToolbarItem } from './OverflowToolbar';

describe('fittingItems', () => {
  it.each([
    // widths, available, gap, the More button, rank → the positions that show
    [[80, 80, 80], 256, 8, 60, undefined, [0, 1, 2]], // all fit: no More button needed
    [[80, 80, 80], 255, 8, 60, undefined, [0, 1]], // all three need 256; two and More need 236
    [[80, 80, 80, 80], 300, 8, 60, undefined, [0, 1]],
    [[80, 80, 80], 40, 8, 60, undefined, []],
    [[80, 80], 100, 8, 10, undefined, [0]],
    [[80, undefined, 80], 176, 8, 60, undefined, [0, 1, 2]], // a width not known yet counts as nothing
    // The most wanted first, wherever they stand; a small one further down the ranks does not
    // jump in front of a wide one that did not fit.
    [[80, 80, 80, 80], 300, 8, 60, [0, 3, 1, 2], [0, 2]],
    [[80, 200, 20], 200, 8, 60, [0, 1, 2], [0]],
    [[], 100, 8, 60, undefined, []],
  ])('%j in %d px', (widths, available, gap, more, rank, shown) => {
    expect([...fittingItems(widths, available, gap, more, rank)].sort()).toEqual(shown);
  });
});

describe('OverflowToolbar', () => {
  afterEach(() => vi.restoreAllMocks());

  it('keeps to one row and offers what does not fit under More', () => {
    // Every control and the More button 80 px wide, the toolbar 300 px, no gap.
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(80);
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(300);
    const done: string[] = [];
    const items: ToolbarItem[] = ['Reply', 'Archive', 'Delete', 'Star', 'Source'].map((label) => ({
      key: label,
      node: <button type="button" onClick={() => done.push(label)}>{label}</button>,
      menu: { label, onSelect: () => done.push(label) },
    }));
    render(<OverflowToolbar label="Message actions" items={items} />);
    const bar = screen.getByRole('toolbar', { name: 'Message actions' });
    // 2 × 80 and More's 80 fit in 300; a third would not.
    expect(within(bar).getAllByRole('button').map((b) => b.textContent)).toEqual(['Reply', 'Archive', 'More']);
    fireEvent.click(within(bar).getByRole('button', { name: 'More' }));
    const menu = screen.getByRole('menu', { name: 'More: Message actions' });
    expect(within(menu).getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['Delete', 'Star', 'Source']);
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Source' }));
    expect(done).toEqual(['Source']);
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('a toolbar made anew in the place of another', () => {
  afterEach(() => vi.restoreAllMocks());

  it('shows the row that fits in its first render, from what the one before measured', async () => {
    const { options } = await import('preact');
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(80);
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(300);
    const items: ToolbarItem[] = ['Reply', 'Archive', 'Delete', 'Star'].map((label) => ({
      key: label,
      node: <button type="button">{label}</button>,
      menu: { label, onSelect: () => undefined },
    }));
    const memory = newToolbarMemory();
    let renders = 0;
    const before = options.diffed;
    options.diffed = (vnode) => {
      if ((vnode.props as Record<string, unknown>).role === 'toolbar') renders++;
      before?.(vnode);
    };
    try {
      const first = render(<OverflowToolbar label="Message actions" items={items} memory={memory} />);
      expect(renders).toBeGreaterThan(1); // every control, measured; then the row that fits
      first.unmount();
      renders = 0;
      render(<OverflowToolbar label="Message actions" items={items} memory={memory} />);
      expect(renders).toBe(1);
      const bar = screen.getByRole('toolbar', { name: 'Message actions' });
      expect(within(bar).getAllByRole('button').map((b) => b.textContent)).toEqual(['Reply', 'Archive', 'More']);
    } finally {
      options.diffed = before;
    }
  });
});
