// A text from mail (a name, a subject, a file's name) in its own direction, its bidirectional
// controls shown and without effect (see bidi.ts).
import { bidiSegments, controlMark } from '../bidi';
import { firstText as t } from '../first-strings';

export function Isolated(props: { text: string }) {
  return (
    <bdi>
      {bidiSegments(props.text).map((s) =>
        s.control ? (
          <span class="bidi-control" title={t('text.bidiControl')}>
            {controlMark(s.text)}
          </span>
        ) : (
          s.text
        ),
      )}
    </bdi>
  );
}
