// A size in bytes as a person reads it: the bytes themselves below 1 KB ("265 bytes"), then KB,
// MB, GB or TB (of 1024) with one decimal below 100 where it is not zero ("1.5 KB", "12 MB",
// "150 MB"). Every size the interface shows goes through here.
import { t } from '../strings';

const UNITS = ['KB', 'MB', 'GB', 'TB'];

export function formatSize(bytes: number): string {
  const n = Number.isFinite(bytes) && bytes > 0 ? Math.round(bytes) : 0;
  if (n < 1024) return t('size.bytes', { n });
  let value = n / 1024;
  let unit = 0;
  // A value that rounds up to 1024 of one unit reads as 1 of the next ("1 MB", not "1024 KB").
  while (unit < UNITS.length - 1 && rounded(value) >= 1024) {
    value /= 1024;
    unit++;
  }
  return `${rounded(value)} ${UNITS[unit]}`;
}

function rounded(value: number): number {
  return value < 100 ? Math.round(value * 10) / 10 : Math.round(value);
}
