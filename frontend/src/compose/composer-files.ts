// What the composer does with files given to it: an image dropped or pasted into the rich text
// goes in place, any other file (or any file in plain text) is attached; the native dialog's
// choice is read by the back end.
import type { Dispatch } from 'preact/hooks';
import type { Bridge } from '../bridge/bridge';
import { errorText } from '../bridge/bridge';
import { call, chooseFile } from '../api/commands';
import { t } from '../strings';
import { insertHtmlAtCaret } from './RichEditor';
import { escapeHtml } from './sanitize';
import type { ComposerAction } from './composer-state';
import { INLINE_IMAGE, readFileData } from './stored-files';

// `inline`: the files came into the text (else they were dropped on the composer). `into` is read
// as each file has been read: the format and the editor as they are then.
export async function takeFiles(files: File[], inline: boolean, into: () => { plain: boolean; editor: HTMLElement | null }, dispatch: Dispatch<ComposerAction>): Promise<void> {
  for (const file of files) {
    try {
      const { dataUrl, base64 } = await readFileData(file);
      const { plain, editor } = into();
      if (inline && INLINE_IMAGE.test(file.type) && !plain && editor) {
        insertHtmlAtCaret(editor, `<img src="${escapeHtml(dataUrl)}" alt="${escapeHtml(file.name)}">`);
        dispatch({ type: 'html', html: editor.innerHTML });
      } else {
        dispatch({ type: 'attach', file: { filename: file.name, mimeType: file.type || 'application/octet-stream', data: base64, size: file.size } });
      }
    } catch (err) {
      dispatch({ type: 'problem', text: t('compose.readFailed', { name: file.name, text: errorText(err) }) });
    }
  }
}

export async function attachByDialog(bridge: Bridge, dispatch: Dispatch<ComposerAction>): Promise<void> {
  try {
    const path = await chooseFile(bridge, { title: t('compose.attachTitle'), filters: [{ name: t('compose.allFiles'), extensions: ['*'] }] });
    if (!path) return;
    const file = await call(bridge, 'read_file_base64', { path });
    dispatch({ type: 'attach', file: { filename: file.filename, mimeType: file.mimeType, data: file.data, size: file.size } });
  } catch (err) {
    dispatch({ type: 'problem', text: errorText(err) });
  }
}
