// The statistics overview: a few numbers, then charts of volume, senders, domains, folders, sizes
// and attachment types. One account or all of them.
import { useEffect, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import { call } from '../api/commands';
import type { Account } from '../api/types';
import type {
  AttachmentCategoryStat, AttachmentStat, DomainStat, FolderSizeStat, Granularity, LargeMessage,
  SenderStat, SizeBucket, StatsOverview, VolumePoint,
} from '../api/insights-commands';
import { t } from '../strings';
import { formatSize } from '../app/size';
import { fillPeriods, formatCount, periodLabel, topAndRest } from './chart/scale';
import { RankedBars, Ring, StackedBars, Histogram } from './chart/charts';
import { visibleBidi } from '../bidi';
import './insights.css';

export interface StatsData {
  overview: StatsOverview;
  volume: VolumePoint[];
  senders: SenderStat[];
  domains: DomainStat[];
  folders: FolderSizeStat[];
  sizes: SizeBucket[];
  largest: LargeMessage[];
  categories: AttachmentCategoryStat[];
  attachments: AttachmentStat[];
}

export interface StatsQuery {
  accountId: string | null;
  granularity: Granularity;
  rangeMonths: number;
  bySize: boolean;
}

export async function loadStats(bridge: Bridge, q: StatsQuery): Promise<StatsData> {
  const accountId = q.accountId;
  const [overview, volume, senders, domains, folders, sizes, largest, attachments] = await Promise.all([
    call(bridge, 'stats_overview', { accountId }),
    call(bridge, 'stats_volume', { accountId, granularity: q.granularity, rangeMonths: q.rangeMonths }),
    call(bridge, 'stats_top_senders', { accountId, limit: 10, bySize: q.bySize }),
    call(bridge, 'stats_top_domains', { accountId, limit: 10 }),
    call(bridge, 'stats_folder_sizes', { accountId }),
    call(bridge, 'stats_size_distribution', { accountId }),
    call(bridge, 'stats_largest_messages', { accountId, limit: 8 }),
    call(bridge, 'stats_attachments', { accountId, limit: 8 }),
  ]);
  return {
    overview, volume: fillPeriods(volume, q.granularity), senders, domains, folders, sizes, largest,
    categories: attachments[0], attachments: attachments[1],
  };
}

const RANGES = [3, 6, 12, 24, 0];

export function StatsScreen(props: { bridge: Bridge; openEmail?(id: string): void }) {
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [query, setQuery] = useState<StatsQuery>({ accountId: null, granularity: 'month', rangeMonths: 12, bySize: false });
  const [data, setData] = useState<StatsData | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [measuring, setMeasuring] = useState<string | null>(null);
  const [reload, setReload] = useState(0);

  useEffect(() => {
    call(props.bridge, 'list_accounts', {}).then(setAccounts, () => setAccounts([]));
  }, [props.bridge]);

  useEffect(() => {
    let live = true;
    setError(null);
    loadStats(props.bridge, query).then(
      (d) => live && setData(d),
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [props.bridge, query, reload]);

  const measure = async () => {
    setMeasuring(t('insights.stats.measuring'));
    try {
      const n = await call(props.bridge, 'backfill_email_sizes', {});
      setMeasuring(t('insights.stats.measured', { n }));
      setReload((r) => r + 1);
    } catch (e) {
      setMeasuring(null);
      setError(errorText(e));
    }
  };

  const set = (patch: Partial<StatsQuery>) => setQuery({ ...query, ...patch });
  const o = data?.overview;

  return (
    <section class="screen stats" aria-labelledby="stats-title">
      <div class="screen-head">
        <h1 id="stats-title">{t('insights.stats.title')}</h1>
        <div class="controls">
          <label>
            {t('insights.stats.account')}{' '}
            <select value={query.accountId ?? ''} onChange={(e) => set({ accountId: (e.target as HTMLSelectElement).value || null })}>
              <option value="">{t('insights.stats.allAccounts')}</option>
              {accounts.map((a) => <option key={a.id} value={a.id}>{a.email}</option>)}
            </select>
          </label>
          <label>
            {t('insights.stats.range')}{' '}
            <select value={String(query.rangeMonths)} onChange={(e) => set({ rangeMonths: Number((e.target as HTMLSelectElement).value) })}>
              {RANGES.map((m) => (
                <option key={m} value={String(m)}>{m === 0 ? t('insights.stats.allTime') : t('insights.stats.months', { n: m })}</option>
              ))}
            </select>
          </label>
          <div class="segmented" role="group" aria-label={t('insights.stats.granularity')}>
            {(['day', 'week', 'month'] as Granularity[]).map((g) => (
              <button type="button" key={g} aria-pressed={query.granularity === g} onClick={() => set({ granularity: g })}>
                {t(`insights.stats.by.${g}`)}
              </button>
            ))}
          </div>
        </div>
      </div>
      {error && <p class="error" role="alert">{error}</p>}
      {!data && !error && <p class="muted" role="status">{t('insights.loading')}</p>}
      {data && o && (
        <>
          <ul class="cards" aria-label={t('insights.stats.summary')}>
            <li><span class="big">{o.totalMessages.toLocaleString('en')}</span>{t('insights.stats.messages')}</li>
            <li><span class="big">{formatSize(o.totalBytes)}</span>{t('insights.stats.stored')}</li>
            <li><span class="big">{formatSize(o.averageSizeBytes)}</span>{t('insights.stats.average')}</li>
            <li><span class="big">{o.totalAttachments.toLocaleString('en')}</span>{t('insights.stats.withAttachments')}</li>
            <li><span class="big">{o.accountsCount}</span>{t('insights.stats.accounts')}</li>
            <li><span class="big">{o.foldersCount}</span>{t('insights.stats.folders')}</li>
          </ul>
          {o.totalMessages === 0 ? (
            <p class="muted" role="note">{t('insights.stats.empty')}</p>
          ) : (
            <p class="muted">
              {t('insights.stats.sizesNote')}{' '}
              <button type="button" class="link" onClick={measure}>{t('insights.stats.measure')}</button>{' '}
              <span role="status">{measuring ?? ''}</span>
            </p>
          )}
          <div class="panels">
            <div class="panel wide">
              <h2>{t('insights.stats.volume')}</h2>
              <StackedBars
                title={t('insights.stats.volume')}
                labels={data.volume.map((p) => periodLabel(p.period))}
                series={[
                  { key: 'inbox', label: t('insights.stats.inbox') },
                  { key: 'sent', label: t('insights.stats.sent') },
                  { key: 'other', label: t('insights.stats.other') },
                ]}
                values={[data.volume.map((p) => p.inboxCount), data.volume.map((p) => p.sentCount), data.volume.map((p) => p.otherCount)]}
                format={formatCount}
              />
            </div>
            <div class="panel">
              <h2>{t('insights.stats.topSenders')}</h2>
              <div class="segmented" role="group" aria-label={t('insights.stats.rankBy')}>
                <button type="button" aria-pressed={!query.bySize} onClick={() => set({ bySize: false })}>{t('insights.stats.byCount')}</button>
                <button type="button" aria-pressed={query.bySize} onClick={() => set({ bySize: true })}>{t('insights.stats.bySize')}</button>
              </div>
              <RankedBars
                title={t('insights.stats.topSenders')}
                empty={t('insights.stats.none')}
                rows={data.senders.map((s) => ({
                  key: s.email, label: s.displayName ? `${s.displayName} <${s.email}>` : s.email,
                  value: query.bySize ? s.totalBytes : s.messageCount,
                  note: query.bySize ? t('insights.stats.nMessages', { n: s.messageCount }) : formatSize(s.totalBytes),
                }))}
                format={query.bySize ? formatSize : (n) => n.toLocaleString('en')}
              />
            </div>
            <div class="panel">
              <h2>{t('insights.stats.topDomains')}</h2>
              <RankedBars title={t('insights.stats.topDomains')} empty={t('insights.stats.none')}
                rows={data.domains.map((d) => ({ key: d.domain, label: d.domain, value: d.messageCount, note: formatSize(d.totalBytes) }))}
                format={(n) => n.toLocaleString('en')} />
            </div>
            <div class="panel">
              <h2>{t('insights.stats.folderSizes')}</h2>
              <RankedBars title={t('insights.stats.folderSizes')} empty={t('insights.stats.none')}
                rows={[...data.folders].sort((a, b) => b.totalBytes - a.totalBytes).slice(0, 10).map((f) => ({
                  key: f.folderId, label: f.folderName || f.folderPath, value: f.totalBytes,
                  note: t('insights.stats.nMessages', { n: f.messageCount }),
                }))}
                format={formatSize} />
            </div>
            <div class="panel">
              <h2>{t('insights.stats.sizes')}</h2>
              <Histogram title={t('insights.stats.sizes')} labels={data.sizes.map((b) => b.label)} values={data.sizes.map((b) => b.count)} format={formatCount} />
            </div>
            <div class="panel">
              <h2>{t('insights.stats.attachmentTypes')}</h2>
              <Ring title={t('insights.stats.attachmentTypes')} empty={t('insights.stats.none')}
                rows={topAndRest(data.categories, 5, (c) => c.totalBytes, (sum) => ({ category: t('insights.stats.otherTypes'), count: 0, totalBytes: sum }))
                  .map((c) => ({ key: c.category, label: c.category, value: c.totalBytes }))}
                format={formatSize} />
            </div>
            <div class="panel">
              <h2>{t('insights.stats.largest')}</h2>
              <ol class="ranked plain">
                {data.largest.length === 0 && <li class="muted">{t('insights.stats.none')}</li>}
                {data.largest.map((m) => (
                  <li key={m.emailId}>
                    <button type="button" class="link ranked-label" onClick={() => props.openEmail?.(m.emailId)} title={visibleBidi(m.subject)}>
                      {visibleBidi(m.subject) || t('insights.stats.noSubject')}
                    </button>
                    <span class="muted ranked-label">{m.fromEmail}</span>
                    <span class="ranked-value">{formatSize(m.sizeBytes)}</span>
                  </li>
                ))}
              </ol>
            </div>
            <div class="panel">
              <h2>{t('insights.stats.bigAttachments')}</h2>
              <RankedBars title={t('insights.stats.bigAttachments')} empty={t('insights.stats.none')}
                rows={data.attachments.map((a, i) => ({ key: `${a.emailId}-${i}`, label: visibleBidi(a.filename), value: a.sizeBytes, note: a.fromEmail }))}
                format={formatSize} />
            </div>
          </div>
        </>
      )}
    </section>
  );
}
