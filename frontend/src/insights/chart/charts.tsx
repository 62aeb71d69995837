// Small SVG charts of our own, drawn with the theme's colours. Each carries its numbers as a table
// for screen readers, so the picture is never the only way to read them.
import { bands, linear, niceTicks } from './scale';
import { ringSlice } from './scale';

export interface Series {
  key: string;
  label: string;
}

export interface StackedBarsProps {
  title: string;
  labels: string[];
  series: Series[];
  values: number[][]; // values[series][bar]
  format(value: number): string;
  height?: number;
}

const W = 640;
const LEFT = 48;
const BOTTOM = 22;

function DataTable(props: { title: string; head: string[]; rows: (string | number)[][] }) {
  return (
    <table class="sr-only">
      <caption>{props.title}</caption>
      <thead>
        <tr>{props.head.map((h) => <th scope="col" key={h}>{h}</th>)}</tr>
      </thead>
      <tbody>
        {props.rows.map((r, i) => (
          <tr key={i}>{r.map((c, j) => (j === 0 ? <th scope="row" key={j}>{c}</th> : <td key={j}>{c}</td>))}</tr>
        ))}
      </tbody>
    </table>
  );
}

// Vertical bars over time, the series stacked in each bar.
export function StackedBars(props: StackedBarsProps) {
  const h = props.height ?? 220;
  const plotH = h - BOTTOM - 8;
  const plotW = W - LEFT - 8;
  const n = props.labels.length;
  const totals = props.labels.map((_, i) => props.series.reduce((s, _x, k) => s + (props.values[k]?.[i] ?? 0), 0));
  const ticks = niceTicks(Math.max(0, ...totals), 4);
  const top = ticks[ticks.length - 1];
  const y = linear(top, plotH);
  const band = bands(n, plotW, n > 60 ? 0.1 : 0.25);
  // A few periods still get slim bars, centred in their band.
  const barW = Math.max(1, Math.min(band.width, 56));
  const barX = (i: number) => LEFT + band.start(i) + (band.width - barW) / 2;
  // At most about twelve labels under the axis, evenly picked.
  const every = Math.max(1, Math.ceil(n / 12));
  return (
    <figure class="chart">
      <svg viewBox={`0 0 ${W} ${h}`} role="img" aria-label={props.title} preserveAspectRatio="xMidYMid meet">
        {ticks.map((tk) => (
          <g key={tk} class="tick">
            <line x1={LEFT} x2={W - 8} y1={8 + plotH - y(tk)} y2={8 + plotH - y(tk)} />
            <text x={LEFT - 6} y={8 + plotH - y(tk) + 4} text-anchor="end">{props.format(tk)}</text>
          </g>
        ))}
        {props.labels.map((label, i) => {
          let base = 0;
          return (
            <g key={label}>
              {props.series.map((s, k) => {
                const v = props.values[k]?.[i] ?? 0;
                const y0 = y(base);
                base += v;
                const bh = y(base) - y0;
                return bh > 0 ? (
                  <rect key={s.key} class={`series-${k}`} x={barX(i)} width={barW}
                    y={8 + plotH - y0 - bh} height={bh}>
                    <title>{`${label}, ${s.label}: ${props.format(v)}`}</title>
                  </rect>
                ) : null;
              })}
              {i % every === 0 && (
                <text class="axis-label" x={LEFT + band.start(i) + band.width / 2} y={h - 6} text-anchor="middle">{label}</text>
              )}
            </g>
          );
        })}
      </svg>
      <figcaption class="legend">
        {props.series.map((s, k) => (
          <span key={s.key}><i class={`swatch series-${k}`} aria-hidden="true" />{s.label}</span>
        ))}
      </figcaption>
      <DataTable title={props.title} head={['', ...props.series.map((s) => s.label)]}
        rows={props.labels.map((l, i) => [l, ...props.series.map((_, k) => props.format(props.values[k]?.[i] ?? 0))])} />
    </figure>
  );
}

export interface BarRow {
  key: string;
  label: string;
  value: number;
  note?: string;
}

// Horizontal bars: a ranked list whose bars show the share of the largest.
export function RankedBars(props: { title: string; rows: BarRow[]; format(value: number): string; empty: string }) {
  const max = Math.max(0, ...props.rows.map((r) => r.value));
  return (
    <ol class="ranked" aria-label={props.title}>
      {props.rows.length === 0 && <li class="muted">{props.empty}</li>}
      {props.rows.map((r) => (
        <li key={r.key}>
          <span class="ranked-label" title={r.label}>{r.label}</span>
          <span class="ranked-bar" aria-hidden="true">
            <span style={{ width: `${max > 0 ? Math.max(1, (r.value / max) * 100) : 0}%` }} />
          </span>
          <span class="ranked-value">{props.format(r.value)}{r.note ? <span class="muted"> · {r.note}</span> : null}</span>
        </li>
      ))}
    </ol>
  );
}

// Vertical bars of one series, for a distribution.
export function Histogram(props: { title: string; labels: string[]; values: number[]; format(value: number): string }) {
  return (
    <StackedBars title={props.title} labels={props.labels} series={[{ key: 'v', label: props.title }]}
      values={[props.values]} format={props.format} height={180} />
  );
}

// A ring of shares with its legend.
export function Ring(props: { title: string; rows: BarRow[]; format(value: number): string; empty: string }) {
  const total = props.rows.reduce((s, r) => s + r.value, 0);
  let at = 0;
  return (
    <figure class="chart ring">
      <svg viewBox="0 0 120 120" role="img" aria-label={props.title}>
        {total === 0 ? (
          <circle class="ring-empty" cx="60" cy="60" r="40" />
        ) : (
          props.rows.map((r, k) => {
            const from = at / total;
            at += r.value;
            return r.value > 0 ? (
              <path key={r.key} class={`series-${k % 6}`} d={ringSlice(60, 60, 56, 32, from, at / total)}>
                <title>{`${r.label}: ${props.format(r.value)}`}</title>
              </path>
            ) : null;
          })
        )}
      </svg>
      <figcaption class="legend column">
        {total === 0 && <span class="muted">{props.empty}</span>}
        {props.rows.map((r, k) => (
          <span key={r.key}>
            <i class={`swatch series-${k % 6}`} aria-hidden="true" />
            {r.label} <span class="muted">{props.format(r.value)} ({total > 0 ? Math.round((r.value / total) * 100) : 0}%)</span>
          </span>
        ))}
      </figcaption>
    </figure>
  );
}
