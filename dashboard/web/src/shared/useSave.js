// One save at a time with its notice: save() refuses with `refusal` when
// one is given, else runs `send`; a failure shows the error's message, else
// `failed`, and leaves the form as it is; `done` runs after a success.
import { useCallback, useState } from 'react';
import { failureText, useBusyAction } from './useBusyAction.js';

export function useSave() {
  const { busy, run } = useBusyAction();
  const [notice, setNotice] = useState('');
  const save = useCallback(({ refusal, send, failed, done }) => run('save', async () => {
    if (refusal) {
      setNotice(refusal);
      return;
    }
    setNotice('');
    try {
      await send();
    } catch (error) {
      setNotice(failureText(error, failed));
      return;
    }
    done();
  }), [run]);
  return { saving: busy === 'save', notice, setNotice, save };
}
