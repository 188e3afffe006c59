// The state of a record editor: the record loaded when editing (through the
// key normaliser) and turned into the form's fields, the fields as edited,
// and one save at a time with its notice.
import { useEffect, useState } from 'react';
import { signedInRequest } from '../../api/session.js';
import { useLoad } from '../../shared/useLoad.js';
import { useSave } from '../../shared/useSave.js';
import { loadDetail } from '../../shared/recordLoad.js';

// options: projectId, recordId (empty for a new record), detail (the read
// entry), fromRecord, empty (the new record's fields), loadFailed.
export function useRecordEditor({ projectId, recordId, detail, fromRecord, empty, loadFailed }) {
  const editing = Boolean(recordId);
  const load = useLoad(async () => (editing ? loadDetail(detail, projectId, recordId, loadFailed) : null), [projectId, recordId]);
  const [form, setForm] = useState(() => (editing ? null : { ...empty }));
  const { saving, notice, setNotice, save: saveWith } = useSave();

  useEffect(() => {
    if (editing && load.data) setForm(fromRecord(load.data));
  }, [editing, load.data]);

  const update = (changes) => {
    setForm((current) => ({ ...current, ...changes }));
    setNotice('');
  };

  // Sends `body` to `entry` unless `refusal` names a reason; `done` runs on success.
  const save = ({ refusal, entry, body, failed, done }) => saveWith({
    refusal, failed, done, send: () => signedInRequest(entry, { method: 'POST', body }),
  });

  return { editing, load, form, update, notice, saving, save };
}
