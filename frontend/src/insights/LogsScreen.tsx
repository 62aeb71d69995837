// The log viewer: one day's file at a time, filtered by level and text, paged as it scrolls;
// deleting old files and opening the folder.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import { call } from '../api/commands';
import type { LogLine, LogPage } from '../api/insights-commands';
import { t } from '../strings';
import './insights.css';

export const LOG_LEVELS = ['ERROR', 'WARN', 'INFO', 'DEBUG', 'TRACE'];
export const LOG_PAGE = 200;

export interface LogFilter {
  filename: string | null;
  levels: string[];
  search: string;
}

// The arguments of one page. All levels ticked is the same as no filter, which the back end reads
// faster; none ticked shows nothing, as the back end does for an empty list.
export function logPageArgs(f: LogFilter, offset: number) {
  return {
    filename: f.filename,
    offset,
    limit: LOG_PAGE,
    levelFilter: f.levels.length === LOG_LEVELS.length ? null : f.levels,
    search: f.search.trim() === '' ? null : f.search.trim(),
  };
}

// One read of the chosen file: the kept lines from `offset` on, at most `limit` of them.
export type ReadLines = (filename: string | null, offset: number, limit: number) => Promise<LogPage>;

// Lines [from, to) of the file's kept lines (oldest first), the file they came from, and its
// line count.
export interface LogStretch {
  lines: LogLine[];
  from: number;
  filename: string | null;
  total: number;
}

// The newest LOG_PAGE kept lines of the file. The back end pages from the file's start and
// does not say how many lines the filter keeps, only the file's own count (at least that many),
// so the end is found from there: mostly two reads; when a filter keeps few lines, a probe of
// one line at a time, halving the stretch the end can be in.
export async function newestLines(read: ReadLines, filename: string | null): Promise<LogStretch> {
  const first = await read(filename, 0, LOG_PAGE);
  const file = first.filename ?? filename;
  if (!first.has_more) return { lines: first.lines, from: 0, filename: file, total: first.total_lines };
  const stretch = async (from: number, to: number): Promise<LogStretch> => {
    const page = await read(file, from, to - from);
    return { lines: page.lines, from, filename: file, total: page.total_lines };
  };
  let total = first.total_lines;
  let last: LogStretch | null = null;
  // A file still being written may grow between two reads: then again from its new count.
  for (let attempt = 0; attempt < 3; attempt++) {
    const near = Math.max(0, total - LOG_PAGE);
    const tail = await read(file, near, LOG_PAGE);
    if (tail.lines.length === 0) {
      // Fewer kept lines than `near`: the end lies in (first page, near].
      let lo = first.lines.length + 1;
      let hi = near;
      for (let probes = 0; lo < hi && probes < 64; probes++) {
        const mid = Math.floor((lo + hi) / 2);
        if ((await read(file, mid, 1)).lines.length > 0) lo = mid + 1;
        else hi = mid;
      }
      return stretch(Math.max(0, lo - LOG_PAGE), lo);
    }
    last = { lines: tail.lines, from: near, filename: file, total: tail.total_lines };
    if (!tail.has_more) {
      const end = near + tail.lines.length;
      if (tail.lines.length === LOG_PAGE) return last;
      // The two reads together hold the last page.
      if (near <= first.lines.length) {
        const all = [...first.lines.slice(0, near), ...tail.lines];
        return { lines: all.slice(-LOG_PAGE), from: Math.max(0, end - LOG_PAGE), filename: file, total: tail.total_lines };
      }
      return stretch(end - LOG_PAGE, end);
    }
    total = Math.max(tail.total_lines, near + 2 * LOG_PAGE);
  }
  return last!;
}

// The LOG_PAGE kept lines before `before` (older ones, for "Show more").
export async function olderLines(read: ReadLines, filename: string | null, before: number): Promise<LogStretch> {
  const from = Math.max(0, before - LOG_PAGE);
  const page = await read(filename, from, before - from);
  return { lines: page.lines, from, filename: page.filename ?? filename, total: page.total_lines };
}

export function LogsScreen(props: { bridge: Bridge; retentionDays: number; announce?(text: string): void }) {
  const [files, setFiles] = useState<string[]>([]);
  const [path, setPath] = useState('');
  const [filter, setFilter] = useState<LogFilter>({ filename: null, levels: [...LOG_LEVELS], search: '' });
  // The kept lines shown, oldest first as the file has them, from line `from` on (the screen
  // shows them newest first), and the file they are of.
  const [shown, setShown] = useState<{ lines: LogLine[]; from: number; filename: string | null }>({ lines: [], from: 0, filename: null });
  const [total, setTotal] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [days, setDays] = useState(Math.max(1, props.retentionDays || 30));
  const generation = useRef(0);

  const refreshFiles = () =>
    call(props.bridge, 'list_log_files', {}).then(setFiles, (e) => setError(errorText(e)));

  useEffect(() => {
    call(props.bridge, 'get_log_path', {}).then(setPath, () => setPath(''));
    void refreshFiles();
  }, [props.bridge]);

  const reader = (f: LogFilter): ReadLines => (filename, offset, limit) =>
    call(props.bridge, 'read_log_lines', { ...logPageArgs(f, offset), filename, limit });

  // The newest lines first; "Show more" brings the ones before them.
  const load = async (f: LogFilter, older: boolean) => {
    const mine = ++generation.current;
    try {
      const got = older ? await olderLines(reader(f), shown.filename, shown.from) : await newestLines(reader(f), f.filename);
      if (mine !== generation.current) return; // a newer filter has taken over
      setError(null);
      setShown({ lines: older ? [...got.lines, ...shown.lines] : got.lines, from: got.from, filename: got.filename });
      setTotal(got.total);
    } catch (e) {
      if (mine !== generation.current) return;
      setError(errorText(e));
      if (!older) setShown({ lines: [], from: 0, filename: null });
    }
  };

  // Typing in the search waits for a pause before asking again.
  useEffect(() => {
    const timer = setTimeout(() => void load(filter, false), filter.search ? 200 : 0);
    return () => clearTimeout(timer);
  }, [filter]);
  const newestFirst = [...shown.lines].reverse();

  const toggle = (level: string) =>
    setFilter({ ...filter, levels: filter.levels.includes(level) ? filter.levels.filter((l) => l !== level) : [...filter.levels, level] });

  const deleteOld = async () => {
    try {
      const n = await call(props.bridge, 'delete_old_logs', { olderThanDays: days });
      const text = t('insights.logs.deleted', { n, days });
      setNotice(text);
      props.announce?.(text);
      await refreshFiles();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const openFolder = () => call(props.bridge, 'open_log_folder', {}).catch((e) => setError(errorText(e)));

  return (
    <section class="screen logs" aria-labelledby="logs-title">
      <div class="screen-head">
        <h1 id="logs-title">{t('insights.logs.title')}</h1>
        <div class="controls">
          <button type="button" class="ghost" onClick={openFolder}>{t('insights.logs.openFolder')}</button>
          <label>
            {t('insights.logs.olderThan')}{' '}
            <input type="number" min={1} max={3650} value={days} style={{ width: '5em' }}
              onInput={(e) => setDays(Math.max(1, Number((e.target as HTMLInputElement).value) || 1))} />
          </label>
          <button type="button" class="ghost" onClick={deleteOld}>{t('insights.logs.deleteOld')}</button>
        </div>
      </div>
      {path && <p class="muted">{t('insights.logs.folder', { path })}</p>}
      <div class="screen-head">
        <div class="controls">
          <label>
            {t('insights.logs.file')}{' '}
            <select value={filter.filename ?? ''} onChange={(e) => setFilter({ ...filter, filename: (e.target as HTMLSelectElement).value || null })}>
              <option value="">{t('insights.logs.newest')}</option>
              {files.map((f) => <option key={f} value={f}>{f}</option>)}
            </select>
          </label>
          <fieldset class="level-filter">
            <legend>{t('insights.logs.levels')}</legend>
            {LOG_LEVELS.map((l) => (
              <label key={l}><input type="checkbox" checked={filter.levels.includes(l)} onChange={() => toggle(l)} /> {l}</label>
            ))}
          </fieldset>
          <label>
            {t('insights.logs.search')}{' '}
            <input type="search" value={filter.search} onInput={(e) => setFilter({ ...filter, search: (e.target as HTMLInputElement).value })} />
          </label>
        </div>
      </div>
      {notice && <p role="status" class="status-line">{notice}</p>}
      {error && <p class="error" role="alert">{error}</p>}
      <p class="muted" role="status">{t('insights.logs.count', { shown: shown.lines.length, total })}</p>
      <table class="log-table">
        <caption class="sr-only">{t('insights.logs.title')}</caption>
        <thead>
          <tr>
            <th scope="col">{t('insights.logs.time')}</th>
            <th scope="col">{t('insights.logs.level')}</th>
            <th scope="col">{t('insights.logs.target')}</th>
            <th scope="col">{t('insights.logs.message')}</th>
          </tr>
        </thead>
        <tbody>
          {newestFirst.map((l, i) => (
            <tr key={shown.from + shown.lines.length - 1 - i}>
              <td><time dateTime={l.timestamp}>{l.timestamp.replace('T', ' ').replace(/\.\d+Z$/, 'Z')}</time></td>
              <td class={`level level-${l.level.toUpperCase()}`}>{l.level}</td>
              <td>{l.target}</td>
              <td class="msg">{l.message}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {shown.from > 0 && (
        <p><button type="button" class="ghost" onClick={() => load(filter, true)}>{t('insights.logs.more')}</button></p>
      )}
    </section>
  );
}
