import { useRef, useState } from 'preact/hooks';

// State that belongs to one owner (a message) in a component that outlives it: the reader keeps
// its article and its mail frame from one message to the next, and what one message loaded
// (fetched images, its source, its decryption) must never show under the next. A new owner reads
// `initial`; a write made for an owner that is no longer the latest (an answer that came after
// the next message was opened) is dropped.
export function useStateFor<T>(owner: string, initial: T): [T, (next: T | ((prev: T) => T)) => void] {
  const [held, setHeld] = useState<{ owner: string; value: T }>({ owner, value: initial });
  const latest = useRef(owner);
  latest.current = owner;
  const value = held.owner === owner ? held.value : initial;
  const set = (next: T | ((prev: T) => T)) => {
    if (latest.current !== owner) return;
    setHeld((h) => {
      const prev = h.owner === owner ? h.value : initial;
      return { owner, value: typeof next === 'function' ? (next as (prev: T) => T)(prev) : next };
    });
  };
  return [value, set];
}
