// Looking for a new version and installing it. The installer ends this program and starts the
// new one; until then the window shows that it is busy.
import { useEffect, useState } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import { call } from '../api/commands';
import type { UpdateInfo } from '../api/insights-commands';
import { t } from '../strings';
import './insights.css';

export const CURRENT_VERSION = '0.2.7';

// The back end's answer when the build names no update server: no failure, a fact of this copy
// (a distribution's package brings new versions). Only text crosses the bridge, so it is told
// by that text.
export const NO_UPDATE_SERVER = 'No update server is configured in this build';

type State =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'current' }
  | { kind: 'unconfigured' }
  | { kind: 'available'; info: UpdateInfo }
  | { kind: 'installing'; info: UpdateInfo }
  | { kind: 'failed'; text: string; info?: UpdateInfo };

export function UpdatesScreen(props: { bridge: Bridge; autoCheck: boolean; announce?(text: string): void }) {
  const [state, setState] = useState<State>({ kind: 'idle' });

  const check = async () => {
    setState({ kind: 'checking' });
    try {
      const info = await call(props.bridge, 'check_for_update', {});
      setState(info ? { kind: 'available', info } : { kind: 'current' });
      props.announce?.(info ? t('insights.update.available', { version: info.version }) : t('insights.update.current'));
    } catch (e) {
      setState(errorText(e) === NO_UPDATE_SERVER ? { kind: 'unconfigured' } : { kind: 'failed', text: errorText(e) });
    }
  };

  const install = async (info: UpdateInfo) => {
    setState({ kind: 'installing', info });
    try {
      // A successful install ends the program before it answers; an answer means there was
      // nothing newer after all.
      await call(props.bridge, 'install_update', {});
      setState({ kind: 'current' });
    } catch (e) {
      setState({ kind: 'failed', text: errorText(e), info });
    }
  };

  // A build without an update server says so at once and asks nobody.
  useEffect(() => {
    let live = true;
    call(props.bridge, 'update_server_configured', {}).then(
      (configured) => {
        if (!live) return;
        if (!configured) setState({ kind: 'unconfigured' });
        else if (props.autoCheck) void check();
      },
      () => live && props.autoCheck && void check(),
    );
    return () => {
      live = false;
    };
  }, []);

  const info = state.kind === 'available' || state.kind === 'installing' ? state.info : state.kind === 'failed' ? state.info : undefined;

  return (
    <section class="screen updates" aria-labelledby="updates-title">
      <div class="screen-head">
        <h1 id="updates-title">{t('insights.update.title')}</h1>
        <div class="controls">
          <button type="button" class="ghost" onClick={check} disabled={state.kind === 'checking' || state.kind === 'installing'}>
            {t('insights.update.check')}
          </button>
        </div>
      </div>
      <p>{t('insights.update.running', { version: CURRENT_VERSION })}</p>
      <div role="status" class="status-line">
        {state.kind === 'checking' && t('insights.update.checking')}
        {state.kind === 'current' && t('insights.update.current')}
        {state.kind === 'unconfigured' && t('insights.update.unconfigured')}
        {state.kind === 'available' && t('insights.update.available', { version: state.info.version })}
        {state.kind === 'installing' && t('insights.update.installing', { version: state.info.version })}
      </div>
      {state.kind === 'failed' && <p class="error" role="alert">{state.text}</p>}
      {info && (
        <div class="panel">
          <h2>{t('insights.update.version', { version: info.version })}</h2>
          {info.date && <p class="muted">{t('insights.update.published', { date: info.date })}</p>}
          {info.force && <p role="note"><strong>{t('insights.update.forced')}</strong></p>}
          {info.body && <div class="notes">{info.body}</div>}
          {state.kind === 'installing' ? (
            <p>
              <progress aria-label={t('insights.update.progress')} />
              <br />
              <span class="muted">{t('insights.update.restartNote')}</span>
            </p>
          ) : (
            <p>
              <button type="button" class="primary" onClick={() => install(info)}>{t('insights.update.install')}</button>
            </p>
          )}
        </div>
      )}
    </section>
  );
}
