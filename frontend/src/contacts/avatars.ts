// Resolving avatars in batches: rows ask for their sender as they come into view, the asks of
// one moment go to the back end as one resolve_avatars_batch call, and every answer is kept for
// the rest of the run so a row scrolled back into view costs nothing.
import type { Bridge } from '../bridge/bridge';
import { call } from '../api/commands';
import type { AvatarResult, SenderInfo } from '../api/contacts-commands';

// A picture to show, or null for the generated initials.
export type AvatarImage = { src: string } | null;

const MAX_BATCH = 40;

export class AvatarBatcher {
  private cache = new Map<string, Promise<AvatarImage>>();
  private pending: { sender: SenderInfo; resolve: (img: AvatarImage) => void }[] = [];
  private scheduled = false;

  constructor(
    private readonly bridge: Bridge,
    // When the gathered asks are sent; a test can send them at once.
    private readonly schedule: (run: () => void) => void = (run) => setTimeout(run, 30),
  ) {}

  request(email: string, name?: string | null): Promise<AvatarImage> {
    const key = email.trim().toLowerCase();
    if (!key) return Promise.resolve(null);
    const known = this.cache.get(key);
    if (known) return known;
    const p = new Promise<AvatarImage>((resolve) => {
      this.pending.push({ sender: { email: email.trim(), display_name: name || null }, resolve });
    });
    this.cache.set(key, p);
    if (!this.scheduled) {
      this.scheduled = true;
      this.schedule(() => this.flush());
    }
    return p;
  }

  // Forgets every answer (after clear_avatar_cache).
  forget(): void {
    this.cache.clear();
  }

  private flush(): void {
    this.scheduled = false;
    while (this.pending.length > 0) {
      const batch = this.pending.splice(0, MAX_BATCH);
      void this.send(batch);
    }
  }

  private async send(batch: { sender: SenderInfo; resolve: (img: AvatarImage) => void }[]) {
    let answers: AvatarResult[] = [];
    try {
      answers = await call(this.bridge, 'resolve_avatars_batch', { senders: batch.map((b) => b.sender) });
    } catch {
      // Initials then; a later run asks again.
      for (const b of batch) this.cache.delete(b.sender.email.toLowerCase());
    }
    // The answers come in the order of the senders; a failed sender's answer has no address, so
    // they are matched by position.
    batch.forEach((b, i) => b.resolve(imageOf(answers[i])));
  }
}

export function imageOf(a: AvatarResult | undefined): AvatarImage {
  if (!a || a.source === 'Generated' || !a.image_data) return null;
  // Only image types become a data: URL for an <img>, which runs no script even for SVG.
  if (!/^image\/[a-z0-9.+-]+$/i.test(a.mime_type)) return null;
  if (!/^[A-Za-z0-9+/]+={0,2}$/.test(a.image_data)) return null;
  return { src: `data:${a.mime_type};base64,${a.image_data}` };
}

const batchers = new WeakMap<Bridge, AvatarBatcher>();
export function batcherFor(bridge: Bridge): AvatarBatcher {
  let b = batchers.get(bridge);
  if (!b) {
    b = new AvatarBatcher(bridge);
    batchers.set(bridge, b);
  }
  return b;
}

// Initials and a colour made from the address, the same for the same sender everywhere.
export function initialsOf(name: string, email: string): string {
  const source = name.trim() || (email.split('@')[0] ?? '').trim();
  const words = source.split(/[\s._-]+/).filter(Boolean);
  const letters = (words.length >= 2 ? [words[0]!, words[words.length - 1]!] : words.slice(0, 1)).map((w) => [...w][0]!.toUpperCase());
  return letters.join('') || '?';
}

export function colourOf(email: string): string {
  let h = 0;
  for (const ch of email.trim().toLowerCase()) h = (h * 31 + ch.codePointAt(0)!) >>> 0;
  return `hsl(${h % 360} 45% 42%)`;
}

// The colour the initials are written in on a generated avatar's background: white or black,
// whichever stands out more (at least 4.5:1 against any background). The background is the
// back end's colour or colourOf's; one that cannot be read keeps white.
export function inkOn(background: string): string {
  const rgb = rgbOf(background);
  if (!rgb) return '#fff';
  const lum = relativeLuminance(rgb);
  return (1.05 / (lum + 0.05)) >= ((lum + 0.05) / 0.05) ? '#fff' : '#000';
}

export function contrastRatio(a: [number, number, number], b: [number, number, number]): number {
  const [x, y] = [relativeLuminance(a), relativeLuminance(b)].sort((p, q) => q - p) as [number, number];
  return (x + 0.05) / (y + 0.05);
}

function relativeLuminance([r, g, b]: [number, number, number]): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

// "#rgb", "#rrggbb", "rgb(r, g, b)" or "hsl(h s% l%)" (with or without commas) as 0..255 values.
export function rgbOf(colour: string): [number, number, number] | null {
  const c = colour.trim().toLowerCase();
  let m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/.exec(c);
  if (m) {
    const hex = m[1]!.length === 3 ? [...m[1]!].map((d) => d + d).join('') : m[1]!;
    return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
  }
  m = /^rgba?\(\s*(\d+)[\s,]+(\d+)[\s,]+(\d+)/.exec(c);
  if (m) return [Number(m[1]), Number(m[2]), Number(m[3])].map((v) => Math.min(255, v)) as [number, number, number];
  m = /^hsla?\(\s*(-?[\d.]+)(?:deg)?[\s,]+([\d.]+)%[\s,]+([\d.]+)%/.exec(c);
  if (m) {
    const h = ((Number(m[1]) % 360) + 360) % 360, s = Math.min(1, Number(m[2]) / 100), l = Math.min(1, Number(m[3]) / 100);
    const k = (n: number) => (n + h / 30) % 12;
    const a = s * Math.min(l, 1 - l);
    const f = (n: number) => l - a * Math.max(-1, Math.min(k(n) - 3, 9 - k(n), 1));
    return [f(0), f(8), f(4)].map((v) => Math.round(v * 255)) as [number, number, number];
  }
  return null;
}
