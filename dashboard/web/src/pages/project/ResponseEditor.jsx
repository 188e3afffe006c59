// The response editor ("responses/new" and "responses/:recordId/edit").
import { useNavigate, useParams } from 'react-router-dom';
import styled from 'styled-components';
import Button from '../../kit/Button.jsx';
import ChoiceTiles from '../../kit/ChoiceTiles.jsx';
import { TextArea, TextField } from '../../kit/Field.jsx';
import FormStack from '../../kit/FormStack.js';
import Notice from '../../shared/Notice.jsx';
import SectionCard from '../../shared/SectionCard.jsx';
import { projectPath } from '../../shared/paths.js';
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
          <FormStack>
            <TextField label="Short name" value={form.key} placeholder="Example: Ask before changing billing"
              onChange={(key) => editor.update({ key })} />
            <ChoiceTiles label="Who should see it" shownLabel value={form.audience} onChange={(audience) => editor.update({ audience })}
              options={[{ value: 'both', label: 'Developer and AI agent' }, { value: 'developer', label: 'Developer only' }, { value: 'agent', label: 'AI agent only' }]} />
            <ChoiceTiles label="Where it can be used" shownLabel value={form.isGlobal ? 'global' : 'project'}
              onChange={(where) => editor.update({ isGlobal: where === 'global' })}
              options={[{ value: 'project', label: 'This project only' }, { value: 'global', label: 'Any project in this account' }]} />
            <ChoiceTiles label="Status" shownLabel value={form.status} onChange={(status) => editor.update({ status })}
              options={[{ value: 'active', label: 'On' }, { value: 'paused', label: 'Paused' }]} />
            {showsDeveloper(form) ? (
              <TextArea label="Message shown to the developer" value={form.developerResponse}
                onChange={(developerResponse) => editor.update({ developerResponse })} />
            ) : null}
            {showsAgent(form) ? (
              <TextArea label="Guidance sent to the AI agent" value={form.aiPromptResponse}
                onChange={(aiPromptResponse) => editor.update({ aiPromptResponse })} />
            ) : null}
            {editor.notice ? <Notice tone="danger">{editor.notice}</Notice> : null}
          </FormStack>
        ) : null}
      </EditorFrame>
    </SectionCard>
  );
}
