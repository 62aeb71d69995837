// Paging of the SMS history and the length of a message in SMS parts.

export const HISTORY_PAGE = 25;

export interface Page {
  index: number; // from 0
  count: number; // at least 1, so an empty history still has its one (empty) page
  offset: number;
}

export function pageFor(total: number, index: number, size = HISTORY_PAGE): Page {
  const count = Math.max(1, Math.ceil(Math.max(0, total) / size));
  const i = Math.min(Math.max(0, Math.floor(index)), count - 1);
  return { index: i, count, offset: i * size };
}

// The GSM 03.38 basic set and its extension (two septets each); anything else makes the message
// UCS-2, with fewer characters per part.
const GSM = '@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !"#¤%&\'()*+,-./0123456789:;<=>?¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà';
const GSM_EXT = '^{}\\[~]|€\f';

export function smsParts(text: string): { parts: number; unicode: boolean; units: number; perPart: number } {
  let units = 0;
  let unicode = false;
  for (const ch of text) {
    if (GSM.includes(ch)) units += 1;
    else if (GSM_EXT.includes(ch)) units += 2;
    else {
      unicode = true;
      break;
    }
  }
  if (unicode) {
    // UCS-2 counts UTF-16 code units.
    units = text.length;
    const perPart = units <= 70 ? 70 : 67;
    return { parts: units === 0 ? 0 : Math.ceil(units / perPart), unicode, units, perPart };
  }
  const perPart = units <= 160 ? 160 : 153;
  return { parts: units === 0 ? 0 : Math.ceil(units / perPart), unicode, units, perPart };
}

// Recipients typed as a list, each number as people write it: commas, semicolons or new lines
// between numbers, blanks, dashes, dots and brackets between the digit groups of one
// ("+48 600 123 456", "(0) 600-123-456"). Blanks alone part two numbers only where each is a whole
// number already: a group that begins with "+" starts a new one, and after a number of nine
// digits so does one that begins with "00" and a country code, or has seven digits or more. Each number once (by its digits), as typed.
export function splitRecipients(text: string): string[] {
  const digits = (s: string) => s.replace(/[^0-9+]/g, '');
  const numbers: string[] = [];
  for (const piece of text.split(/[,;\n\r]+/)) {
    let current: string[] = [];
    const end = () => {
      if (current.length > 0) numbers.push(current.join(' '));
      current = [];
    };
    for (const group of piece.split(/\s+/).filter(Boolean)) {
      const had = digits(current.join('')).replace('+', '').length;
      const own = digits(group).replace('+', '').length;
      const starts = /^\(?\+/.test(group) || (had >= 9 && /^\(?00[1-9]/.test(group));
      if (current.length > 0 && (starts || (had >= 9 && own >= 7))) end();
      current.push(group);
    }
    end();
  }
  const seen = new Set<string>();
  return numbers.filter((n) => {
    const key = digits(n) || n;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}
