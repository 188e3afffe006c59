// The task editor ("tasks/new" and "tasks/:recordId/edit").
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
import { choiceLabel, emptyTask, taskBody, taskChoices, taskFromRecord, taskMessages, taskRefusal } from './workItems.js';

const Preview = styled.dl`
  margin: 0;
  dt { color: var(--color-text-muted); font-size: 12px; }
  dd { margin: 2px 0 10px; overflow-wrap: anywhere; white-space: pre-wrap; }
`;

const tiles = (field) => taskChoices[field].map(([value, label, line]) => ({ value, label, line }));

const choiceFields = [
  ['phase', 'Where is this task'],
  ['status', 'Status'],
  ['priority', 'Priority'],
  ['boardColumn', 'Board position'],
];

export default function TaskEditor() {
  const { id, recordId } = useParams();
  const navigate = useNavigate();
  const listPath = projectPath(id, '/tasks');
  const editor = useRecordEditor({
    projectId: id, recordId, detail: 'task', fromRecord: taskFromRecord, empty: emptyTask, loadFailed: taskMessages.loadFailed,
  });
  const { form } = editor;
  const save = () => editor.save({
    refusal: taskRefusal(form),
    entry: editor.editing ? 'taskUpdate' : 'taskCreate',
    body: { ...taskBody(form), ...(editor.editing ? { id: recordId } : { projectId: id }) },
    failed: taskMessages.saveFailed,
    done: () => navigate(listPath),
  });
  const actions = (
    <>
      <Button onClick={() => navigate(listPath)}>Cancel</Button>
      <Button onClick={save} disabled={editor.saving || !form}>{editor.saving ? 'Saving' : 'Save Task'}</Button>
    </>
  );
  return (
    <SectionCard title={editor.editing ? 'Edit task' : 'New task'} actions={actions}>
      <EditorFrame load={editor.load} editing={editor.editing} ready={Boolean(form)} loadingText="Loading task..."
        preview={form ? (
          <Preview aria-label="Preview">
            <dt>Task</dt><dd>{form.title.trim() || 'Untitled task'}</dd>
            <dt>Goal</dt><dd>{form.objective.trim() || 'No goal written yet.'}</dd>
            {choiceFields.map(([field, label]) => [
              <dt key={`${field}-label`}>{label}</dt>,
              <dd key={`${field}-value`}>{choiceLabel(field, form[field])}</dd>,
            ])}
          </Preview>
        ) : null}>
        {form ? (
          <FormStack>
            <TextField label="Short name" value={form.title} placeholder="What needs to be done"
              onChange={(title) => editor.update({ title })} />
            <TextArea label="Goal" value={form.objective} placeholder="What should be true when this work is finished"
              onChange={(objective) => editor.update({ objective })} />
            {choiceFields.map(([field, label]) => (
              <ChoiceTiles key={field} label={label} shownLabel value={form[field]} options={tiles(field)} minWidth="130px"
                onChange={(value) => editor.update({ [field]: value })} />
            ))}
            {editor.notice ? <Notice tone="danger">{editor.notice}</Notice> : null}
          </FormStack>
        ) : null}
      </EditorFrame>
    </SectionCard>
  );
}
