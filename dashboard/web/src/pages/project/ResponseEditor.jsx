// The response editor ("responses/new" and "responses/:recordId/edit").
import { useId } from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import styled from 'styled-components';
import Button from '../../kit/Button.jsx';
import ChoiceTiles from '../../kit/ChoiceTiles.jsx';
import Field from '../../kit/Field.jsx';
import Notice from '../../kit/Notice.jsx';
import { TextArea, TextInput } from '../../kit/inputs.js';
import SectionCard from '../../shared/SectionCard.jsx';
import { projectPath } from '../../shell/navigation.js';
import EditorFrame from './EditorFrame.jsx';
import { useRecordEditor } from './useRecordEditor.js';
import {
  emptyResponse, responseBody, responseFromRecord, responseMessages, responsePreview, responseRefusal, showsAgent, showsDeveloper,
} from './workItems.js';

const Preview = styled.dl`
  margin: 0;
  dt { color: var(--color-text-muted); font-size: 12px; }
  dd { margin: 2px 0 10px; overflow-wrap: anywhere; white-space: pre-wrap; }
`;

export default function ResponseEditor() {
  const { id, recordId } = useParams();
  const navigate = useNavigate();
  const fieldId = useId();
  const listPath = projectPath(id, '/responses');
  const editor = useRecordEditor({
    projectId: id, recordId, detail: 'response', fromRecord: responseFromRecord, empty: emptyResponse, loadFailed: responseMessages.loadFailed,
  });
  const { form } = editor;
  const save = () => editor.save({
    refusal: responseRefusal(form),
    entry: editor.editing ? 'responseUpdate' : 'responseCreate',
    body: { ...responseBody(form), ...(editor.editing ? { id: recordId } : { projectId: id }) },
    failed: responseMessages.saveFailed,
    done: () => navigate(listPath),
  });
  const actions = (
    <>
      <Button onClick={() => navigate(listPath)}>Cancel</Button>
      <Button onClick={save} disabled={editor.saving || !form}>{editor.saving ? 'Saving' : 'Save Response'}</Button>
    </>
  );
  const preview = form ? responsePreview(form) : null;
  return (
    <SectionCard title={editor.editing ? 'Edit response' : 'New response'} actions={actions}>
      <EditorFrame load={editor.load} editing={editor.editing} ready={Boolean(form)} loadingText="Loading response..."
        preview={preview ? (
          <Preview aria-label="Preview">
            <dt>Name</dt><dd>{preview.name}</dd>
            <dt>Shown to</dt><dd>{preview.shownTo}</dd>
            <dt>Where</dt><dd>{preview.where}</dd>
            <dt>Status</dt><dd>{preview.status}</dd>
            {preview.developer !== null ? <><dt>Message shown to the developer</dt><dd>{preview.developer}</dd></> : null}
            {preview.agent !== null ? <><dt>Guidance sent to the AI agent</dt><dd>{preview.agent}</dd></> : null}
          </Preview>
        ) : null}>
        {form ? (
          <div>
            <Field label="Short name" htmlFor={`${fieldId}-key`}>
              <TextInput id={`${fieldId}-key`} value={form.key} placeholder="Example: Ask before changing billing"
                onChange={(event) => editor.update({ key: event.target.value })} />
            </Field>
            <Field label="Who should see it">
              <ChoiceTiles label="Who should see it" value={form.audience} onChange={(audience) => editor.update({ audience })}
                options={[{ value: 'both', label: 'Developer and AI agent' }, { value: 'developer', label: 'Developer only' }, { value: 'agent', label: 'AI agent only' }]} />
            </Field>
            <Field label="Where it can be used">
              <ChoiceTiles label="Where it can be used" value={form.isGlobal ? 'global' : 'project'}
                onChange={(where) => editor.update({ isGlobal: where === 'global' })}
                options={[{ value: 'project', label: 'This project only' }, { value: 'global', label: 'Any project in this account' }]} />
            </Field>
            <Field label="Status">
              <ChoiceTiles label="Status" value={form.status} onChange={(status) => editor.update({ status })}
                options={[{ value: 'active', label: 'On' }, { value: 'paused', label: 'Paused' }]} />
            </Field>
            {showsDeveloper(form) ? (
              <Field label="Message shown to the developer" htmlFor={`${fieldId}-developer`}>
                <TextArea id={`${fieldId}-developer`} value={form.developerResponse}
                  onChange={(event) => editor.update({ developerResponse: event.target.value })} />
              </Field>
            ) : null}
            {showsAgent(form) ? (
              <Field label="Guidance sent to the AI agent" htmlFor={`${fieldId}-agent`}>
                <TextArea id={`${fieldId}-agent`} value={form.aiPromptResponse}
                  onChange={(event) => editor.update({ aiPromptResponse: event.target.value })} />
              </Field>
            ) : null}
            <Notice tone="error">{editor.notice}</Notice>
          </div>
        ) : null}
      </EditorFrame>
    </SectionCard>
  );
}
