import { describe, expect, it } from 'vitest';
import { FakeBridge } from '../bridge/fake';
import type { AvatarResult } from '../api/contacts-commands';
import { AvatarBatcher, colourOf, contrastRatio, imageOf, initialsOf, inkOn, rgbOf } from './avatars';

const PNG = 'iVBORw0KGgo=';

function manual() {
  const runs: (() => void)[] = [];
  return { schedule: (run: () => void) => runs.push(run), flush: () => runs.splice(0).forEach((r) => r()) };
}

describe('avatar batching', () => {
  it('sends the asks of one moment together, once per address, and answers each by position', async () => {
    const bridge = new FakeBridge().on('resolve_avatars_batch', (a) =>
      a.senders.map((s, i): AvatarResult =>
        // The back end answers a failed sender with an empty address, in its place.
        i === 1 ? { email: '', source: 'Generated', image_data: null, mime_type: '' } : { email: s.email, source: 'Gravatar', image_data: PNG, mime_type: 'image/png' },
      ),
    );
    const clock = manual();
    const b = new AvatarBatcher(bridge, clock.schedule);
    const asks = [b.request('Ann@x.example', 'Ann'), b.request('bob@y.example'), b.request('ann@x.example'), b.request('cy@z.example')];
    expect(bridge.calls).toHaveLength(0);
    clock.flush();
    const got = await Promise.all(asks);
    expect(bridge.callsOf('resolve_avatars_batch').map((c) => c.args)).toEqual([
      {
        senders: [
          { email: 'Ann@x.example', display_name: 'Ann' },
          { email: 'bob@y.example', display_name: null },
          { email: 'cy@z.example', display_name: null },
        ],
      },
    ]);
    expect(got).toEqual([{ src: `data:image/png;base64,${PNG}` }, null, { src: `data:image/png;base64,${PNG}` }, { src: `data:image/png;base64,${PNG}` }]);
    // Known answers cost no further call.
    await b.request('bob@y.example');
    clock.flush();
    expect(bridge.callsOf('resolve_avatars_batch')).toHaveLength(1);
  });

  it('splits a long screen into bounded calls and asks again after a failed call', async () => {
    let fail = true;
    const bridge = new FakeBridge().on('resolve_avatars_batch', (a) => {
      if (fail) throw new Error('worker gone');
      return a.senders.map((s) => ({ email: s.email, source: 'Generated' as const, image_data: null, mime_type: '' }));
    });
    const clock = manual();
    const b = new AvatarBatcher(bridge, clock.schedule);
    const asks = Array.from({ length: 85 }, (_, i) => b.request(`p${i}@x.example`));
    clock.flush();
    expect(await Promise.all(asks)).toEqual(Array(85).fill(null));
    expect(bridge.callsOf('resolve_avatars_batch').map((c) => (c.args.senders as unknown[]).length)).toEqual([40, 40, 5]);
    fail = false;
    const again = b.request('p3@x.example');
    clock.flush();
    await again;
    expect(bridge.callsOf('resolve_avatars_batch')).toHaveLength(4);
  });

  it.each([
    [{ email: 'a', source: 'Bimi', image_data: 'PHN2Zz4=', mime_type: 'image/svg+xml' }, 'data:image/svg+xml;base64,PHN2Zz4='],
    [{ email: 'a', source: 'Favicon', image_data: PNG, mime_type: 'text/html' }, null],
    [{ email: 'a', source: 'Favicon', image_data: 'x" onerror="y', mime_type: 'image/png' }, null],
    [{ email: 'a', source: 'Generated', image_data: PNG, mime_type: 'image/png' }, null],
  ] as const)('turns an answer into a picture only when it is an image: %#', (answer, src) => {
    expect(imageOf(answer as never)).toEqual(src ? { src } : null);
  });

  it.each([
    ['Ada Lovelace', 'ada@x', 'AL'],
    ['  ', 'grace.hopper@x', 'GH'],
    ['Émile', 'e@x', 'É'],
    ['', '', '?'],
  ])('makes initials of %j <%s>', (name, email, want) => {
    expect(initialsOf(name, email)).toBe(want);
  });
});

describe('generated avatar ink', () => {
  it('reads the colour forms the back end and colourOf give', () => {
    expect(rgbOf('#3b9b7b')).toEqual([59, 155, 123]);
    expect(rgbOf('#fff')).toEqual([255, 255, 255]);
    expect(rgbOf('rgb(10, 20, 30)')).toEqual([10, 20, 30]);
    expect(rgbOf('hsl(0 100% 50%)')).toEqual([255, 0, 0]);
    expect(rgbOf('hsl(120, 100%, 25%)')).toEqual([0, 128, 0]);
    expect(rgbOf('no colour')).toBeNull();
  });

  it('writes the initials at 4.5:1 or better on every generated colour and on any grey', () => {
    const backgrounds = [...Array(360).keys()].map((h) => `hsl(${h} 45% 42%)`);
    backgrounds.push(colourOf('news@garden.example'), '#3b9b7b', '#3b9b3b', '#ffd400', '#777777', '#767676', '#000000', '#ffffff');
    for (let g = 0; g < 256; g += 5) backgrounds.push(`rgb(${g}, ${g}, ${g})`);
    for (const bg of backgrounds) {
      const ink = inkOn(bg) === '#fff' ? ([255, 255, 255] as [number, number, number]) : ([0, 0, 0] as [number, number, number]);
      expect(contrastRatio(rgbOf(bg)!, ink), bg).toBeGreaterThanOrEqual(4.5);
    }
    expect(inkOn('#1a237e')).toBe('#fff');
    expect(inkOn('#ffd400')).toBe('#000');
    expect(inkOn('not a colour')).toBe('#fff');
  });
});
