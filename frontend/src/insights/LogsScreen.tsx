// The log viewer: one day's file at a time, filtered by level and text, paged as it scrolls;
// deleting old files and opening the folder.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import { call } from '../api/commands';
import type { LogLine } from '../api/insights-commands';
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

export function LogsScreen(props: { bridge: Bridge; retentionDays: number; announce?(text: string): void }) {
  const [files, setFiles] = useState<string[]>([]);
  const [path, setPath] = useState('');
  const [filter, setFilter] = useState<LogFilter>({ filename: null, levels: [...LOG_LEVELS], search: '' });
  const [lines, setLines] = useState<LogLine[]>([]);
  const [more, setMore] = useState(false);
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

  const load = async (f: LogFilter, offset: number) => {
    const mine = ++generation.current;
    try {
      const page = await call(props.bridge, 'read_log_lines', logPageArgs(f, offset));
      if (mine !== generation.current) return; // a newer filter has taken over
      setError(null);
      setLines((old) => (offset === 0 ? page.lines : [...old, ...page.lines]));
      setMore(page.has_more);
      setTotal(page.total_lines);
    } catch (e) {
      if (mine !== generation.current) return;
      setError(errorText(e));
      if (offset === 0) setLines([]);
      setMore(false);
    }
  };

  // Typing in the search waits for a pause before asking again.
  useEffect(() => {
    const timer = setTimeout(() => void load(filter, 0), filter.search ? 200 : 0);
    return () => clearTimeout(timer);
  }, [filter]);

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
      <p class="muted" role="status">{t('insights.logs.count', { shown: lines.length, total })}</p>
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
          {lines.map((l, i) => (
            <tr key={i}>
              <td><time dateTime={l.timestamp}>{l.timestamp.replace('T', ' ').replace(/\.\d+Z$/, 'Z')}</time></td>
              <td class={`level level-${l.level.toUpperCase()}`}>{l.level}</td>
              <td>{l.target}</td>
              <td class="msg">{l.message}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {more && (
        <p><button type="button" class="ghost" onClick={() => load(filter, lines.length)}>{t('insights.logs.more')}</button></p>
      )}
    </section>
  );
}
