// The guidance editor ("context/new" and "context/:recordId/edit"): a
// developer note, or, for an entry the scanner keeps, a read-only view.
// The navigation state may carry `from` (the list view to return to) and
// `area` (a prefilled area).
import { useLocation, useNavigate, useParams } from 'react-router-dom';
import styled from 'styled-components';
import Button from '../../kit/Button.jsx';
import ChoiceTiles from '../../kit/ChoiceTiles.jsx';
import { SelectField, TextArea, TextField } from '../../kit/Field.jsx';
import FormStack from '../../kit/FormStack.js';
import Notice from '../../shared/Notice.jsx';
import SectionCard from '../../shared/SectionCard.jsx';
import { safeFrom, stateText } from '../../shared/navigationState.js';
import { projectPath } from '../../shared/paths.js';
import EditorFrame from './EditorFrame.jsx';
import GuidanceView from './GuidanceView.jsx';
import {
  guidanceMessages, isScannerEntry, noteBody, noteFromItem, noteKinds, noteLanguages, notePreview, noteRefusal,
} from './guidance.js';
import { contextArea } from './recordFields.js';
import { useRecordEditor } from './useRecordEditor.js';

const Preview = styled.dl`
  margin: 0;
  dt { color: var(--color-text-muted); font-size: 12px; }
  dd { margin: 2px 0 10px; overflow-wrap: anywhere; white-space: pre-wrap; }
`;

const Buttons = styled.div`
  display: flex;
  flex-wrap: wrap;
  gap: 10px;
  margin: 18px 0 0;
`;

// The stored item as the form's note, keeping the item for the read-only view.
const fromItem = (item) => ({ ...noteFromItem(item), item });

export default function GuidanceEditor() {
  const { id, recordId } = useParams();
  const location = useLocation();
  const navigate = useNavigate();
  const from = safeFrom(location.state);
  const back = from || projectPath(id, '/context');
  const editor = useRecordEditor({
    projectId: id, recordId, detail: 'contextDetail', fromRecord: fromItem,
    empty: { ...noteFromItem(null, stateText(location.state, 'area')), item: null }, loadFailed: guidanceMessages.loadFailed,
  });
  const { form } = editor;

  if (form && form.item && isScannerEntry(form.item)) {
    const area = contextArea(form.item);
    return (
      <SectionCard title={area || 'Project map entry'} caption="Built automatically by the scanner from your code.">
        <Notice tone="info">The scanner keeps this entry up to date on its own, so it cannot be edited by hand. To tell the AI something extra about this file, add your own guidance instead.</Notice>
        <GuidanceView item={form.item} />
        <Buttons>
          <Button onClick={() => navigate(projectPath(id, '/context/new'), { state: { area, ...(from ? { from } : {}) } })}>Add Guidance For This Area</Button>
          <Button onClick={() => navigate(back)}>Back To Guidance</Button>
        </Buttons>
      </SectionCard>
    );
  }

  const save = () => editor.save({
    refusal: noteRefusal(form),
    entry: editor.editing ? 'contextUpdate' : 'contextCreate',
    body: { ...noteBody(form), ...(editor.editing ? { id: recordId } : { projectId: id }) },
    failed: guidanceMessages.saveFailed,
    done: () => navigate(back),
  });
  const preview = form ? notePreview(form) : null;
  return (
    <SectionCard title={editor.editing ? 'Edit guidance' : 'New guidance'}
      actions={<Button onClick={() => navigate(back)}>Cancel</Button>}>
      <EditorFrame load={editor.load} editing={editor.editing} ready={Boolean(form)} loadingText="Loading guidance..."
        preview={preview ? (
          <Preview aria-label="Preview">
            <dt>Area</dt><dd>{preview.area || 'No area named yet.'}</dd>
            <dt>Type</dt><dd>{preview.type}</dd>
            <dt>Applies to</dt><dd>{preview.appliesTo}</dd>
            <dt>What the AI should know</dt><dd>{preview.text || 'No guidance written yet.'}</dd>
          </Preview>
        ) : null}>
        {form ? (
          <FormStack>
            <TextField label="What area or file does this cover?" value={form.filePath} placeholder="Example: Login screen, Billing setup, Database models"
              onChange={(filePath) => editor.update({ filePath })} />
            <ChoiceTiles label="What kind of note is this?" shownLabel value={form.fileRole} onChange={(fileRole) => editor.update({ fileRole })}
              options={noteKinds.map((kind) => ({ value: kind.value, label: kind.label, line: kind.line, colour: kind.colour }))} />
            <SelectField label="Which files does this apply to?" value={form.language} options={noteLanguages}
              onChange={(language) => editor.update({ language })} />
            <TextArea label="What the AI should know" height={140} value={form.tokenizedFile}
              onChange={(tokenizedFile) => editor.update({ tokenizedFile })} />
            {editor.notice ? <Notice tone="danger">{editor.notice}</Notice> : null}
            <Buttons>
              <Button onClick={save} disabled={editor.saving}>{editor.saving ? 'Saving' : 'Save Guidance'}</Button>
            </Buttons>
          </FormStack>
        ) : null}
      </EditorFrame>
    </SectionCard>
  );
}
