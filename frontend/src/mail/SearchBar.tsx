// Search as the user types: each change of the words asks at once (the list keeps one search on
// its way at a time, see latest-only.ts), with the advanced filters one click away.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Ref } from 'preact';
import type { SearchFilters } from '../api/types';
import { t } from '../strings';
import { errorText } from '../bridge/bridge';

export function SearchBar(props: {
  inputRef: Ref<HTMLInputElement>;
  onSearch(query: string): void;
  onAdvanced(filters: SearchFilters): void;
  // Builds the search index again from the stored mail; the number of messages indexed.
  onReindex?(): Promise<number>;
  // Bumped to empty the field when the window leaves the search (Escape, another folder chosen).
  cleared?: number;
}) {
  const [text, setText] = useState('');
  const [open, setOpen] = useState(false);
  const last = useRef('');
  const fire = (q: string) => {
    if (q === last.current) return;
    last.current = q;
    props.onSearch(q);
  };
  useEffect(() => {
    if (!props.cleared) return;
    last.current = '';
    setText('');
  }, [props.cleared]);
  return (
    <div class="search-wrap">
      <form
        class="search"
        role="search"
        onSubmit={(e) => {
          e.preventDefault();
          last.current = '\u0000'; // Enter searches again even for the same words
          fire(text.trim());
        }}
      >
        <input
          ref={props.inputRef}
          type="search"
          placeholder={t('nav.search')}
          aria-label={t('nav.search')}
          aria-keyshortcuts="/"
          value={text}
          onInput={(e) => {
            const v = (e.target as HTMLInputElement).value;
            setText(v);
            fire(v.trim());
          }}
        />
        <button type="button" class="ghost small" aria-expanded={open} aria-controls="advanced-search" onClick={() => setOpen(!open)}>
          {t('search.advanced')}
        </button>
      </form>
      {open && (
        <AdvancedSearch
          initial={text.trim()}
          onClose={() => setOpen(false)}
          onReindex={props.onReindex}
          onSearch={(f) => {
            setOpen(false);
            props.onAdvanced(f);
          }}
        />
      )}
    </div>
  );
}

function AdvancedSearch(props: { initial: string; onClose(): void; onSearch(filters: SearchFilters): void; onReindex?(): Promise<number> }) {
  const [reindex, setReindex] = useState<{ busy: boolean; text: string; error: boolean }>({ busy: false, text: '', error: false });
  const rebuild = async () => {
    if (!props.onReindex) return;
    setReindex({ busy: true, text: t('search.reindexing'), error: false });
    try {
      const n = await props.onReindex();
      setReindex({ busy: false, text: t('search.reindexed', { n }), error: false });
    } catch (err) {
      setReindex({ busy: false, text: t('search.reindexFailed', { text: errorText(err) }), error: true });
    }
  };
  const form = useRef<HTMLFormElement>(null);
  useEffect(() => form.current?.querySelector<HTMLInputElement>('input')?.focus(), []);
  const text = (f: FormData, k: string) => {
    const v = String(f.get(k) ?? '').trim();
    return v ? v : undefined;
  };
  return (
    <form
      ref={form}
      id="advanced-search"
      class="advanced-search"
      aria-label={t('search.advancedTitle')}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          props.onClose();
        }
      }}
      onSubmit={(e) => {
        e.preventDefault();
        const f = new FormData(e.currentTarget as HTMLFormElement);
        const filters: SearchFilters = {
          query: text(f, 'query'),
          from: text(f, 'from'),
          to: text(f, 'to'),
          subject: text(f, 'subject'),
          after: text(f, 'after'),
          before: text(f, 'before'),
          hasAttachment: f.get('hasAttachment') ? true : undefined,
          isUnread: f.get('isUnread') ? true : undefined,
          isStarred: f.get('isStarred') ? true : undefined,
        };
        for (const k of Object.keys(filters) as (keyof SearchFilters)[]) if (filters[k] === undefined) delete filters[k];
        props.onSearch(filters);
      }}
    >
      <h2>{t('search.advancedTitle')}</h2>
      <div class="pair">
        {(['query', 'from', 'to', 'subject'] as const).map((k) => (
          <div class="form-row" key={k}>
            <label for={`adv-${k}`}>{t(`search.${k}`)}</label>
            <input id={`adv-${k}`} name={k} type="text" value={k === 'query' ? props.initial : undefined} />
          </div>
        ))}
        {(['after', 'before'] as const).map((k) => (
          <div class="form-row" key={k}>
            <label for={`adv-${k}`}>{t(`search.${k}`)}</label>
            <input id={`adv-${k}`} name={k} type="date" />
          </div>
        ))}
      </div>
      {(['hasAttachment', 'isUnread', 'isStarred'] as const).map((k) => (
        <label class="check-row" key={k}>
          <input type="checkbox" name={k} /> {t(`search.${k}`)}
        </label>
      ))}
      {props.onReindex && (
        <div class="reindex">
          <button type="button" class="ghost" disabled={reindex.busy} onClick={rebuild}>{t('search.reindex')}</button>
          <span role="status" class={reindex.error ? 'error' : 'muted'}>{reindex.text}</span>
        </div>
      )}
      <div class="actions">
        <button type="button" class="ghost" onClick={props.onClose}>{t('search.clear')}</button>
        <button type="submit" class="primary">{t('search.run')}</button>
      </div>
    </form>
  );
}
