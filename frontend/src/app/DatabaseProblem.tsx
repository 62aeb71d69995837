// What the window shows when the back end found its database file damaged, or emptied after it
// held the program's data, and left it untouched: what happened, where the file is, and how to
// start afresh with the old file kept beside the new one.
import type { Bridge, DatabaseProblem } from '../bridge/bridge';
import { call } from '../api/commands';
import { t } from '../strings';

export function DatabaseProblemScreen(props: { bridge: Bridge; problem: DatabaseProblem }) {
  const { problem } = props;
  const slash = problem.path.lastIndexOf('/');
  const folder = slash > 0 ? problem.path.slice(0, slash) : problem.path;
  const file = slash >= 0 ? problem.path.slice(slash + 1) : problem.path;
  return (
    <main class="database-problem" aria-labelledby="database-problem-title">
      <h1 id="database-problem-title">{t('dbProblem.title')}</h1>
      <p>{problem.kind === 'damaged' ? t('dbProblem.damaged', { damage: problem.damage }) : t('dbProblem.emptied')}</p>
      <p>
        {t('dbProblem.where')} <code class="database-problem-path">{problem.path}</code>
      </p>
      <p>{t('dbProblem.untouched')}</p>
      <h2>{t('dbProblem.afreshTitle')}</h2>
      <ol>
        <li>{t('dbProblem.afreshQuit')}</li>
        <li>
          {t('dbProblem.afreshRename', { file, folder })}
        </li>
        <li>{t('dbProblem.afreshStart')}</li>
      </ol>
      <p>{t('dbProblem.keep')}</p>
      <button type="button" onClick={() => call(props.bridge, 'plugin:window|close', {}).catch(() => undefined)}>
        {t('dbProblem.close')}
      </button>
    </main>
  );
}
