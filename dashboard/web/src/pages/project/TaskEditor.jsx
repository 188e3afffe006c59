// The task editor ("tasks/new" and "tasks/:recordId/edit").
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
  const fieldId = useId();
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
          <div>
            <Field label="Short name" htmlFor={`${fieldId}-title`}>
              <TextInput id={`${fieldId}-title`} value={form.title} placeholder="What needs to be done"
                onChange={(event) => editor.update({ title: event.target.value })} />
            </Field>
            <Field label="Goal" htmlFor={`${fieldId}-goal`}>
              <TextArea id={`${fieldId}-goal`} value={form.objective} placeholder="What should be true when this work is finished"
                onChange={(event) => editor.update({ objective: event.target.value })} />
            </Field>
            {choiceFields.map(([field, label]) => (
              <Field key={field} label={label}>
                <ChoiceTiles label={label} value={form[field]} options={tiles(field)} minWidth="130px"
                  onChange={(value) => editor.update({ [field]: value })} />
              </Field>
            ))}
            <Notice tone="error">{editor.notice}</Notice>
          </div>
        ) : null}
      </EditorFrame>
    </SectionCard>
  );
}
