// The decision editor ("decisions/new" and "decisions/:recordId/edit"):
// a rule built in steps from a starting point, with a live preview.
import { useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import styled from 'styled-components';
import Button from '../../kit/Button.jsx';
import ChoiceTiles from '../../kit/ChoiceTiles.jsx';
import { SelectField, TextArea, TextField } from '../../kit/Field.jsx';
import FormStack from '../../kit/FormStack.js';
import Notice from '../../shared/Notice.jsx';
import StepTabs from '../../kit/StepTabs.jsx';
import { signedInRequest } from '../../api/session.js';
import { WithPreview } from '../../shared/PageLayout.js';
import SectionCard from '../../shared/SectionCard.jsx';
import { useLoad } from '../../shared/useLoad.js';
import { useSave } from '../../shared/useSave.js';
import { projectPath } from '../../shared/paths.js';
import CheckEditor from './CheckEditor.jsx';
import RulePreview from './RulePreview.jsx';
import StartingPointPicker from './StartingPointPicker.jsx';
import { FILE_LIST_PLACEHOLDER, triggerLabel, triggers } from '../../shared/ruleCatalogue.js';
import { loadRule, openingLoads } from './editorData.js';
import {
  addCheck, chooseStartingPoint, editorFromRule, fileList, fileMode, newEditor, ruleBody, setField, setFileList, setFileMode,
} from './rule.js';
import { messages, nextRefusal, pathCheck, saveRefusal } from './ruleChecks.js';

const STEP_LABELS = { start: 'Starting point', name: 'Name and trigger', tree: 'Decision tree' };


const Buttons = styled.div`
  display: flex;
  flex-wrap: wrap;
  gap: 10px;
  margin: 16px 0 0;
`;

const Lead = styled.p`
  margin: 0 0 14px;
  color: var(--color-text-muted);
  font-size: 14px;
`;

const Status = styled.p`
  margin: 0;
  color: var(--color-text-muted);
`;

function NameStep({ editor, onChange, packs, responses }) {
  const mode = fileMode(editor);
  const list = fileList(editor);
  const triggerOptions = triggers.map((trigger) => ({ value: trigger.value, label: trigger.label }));
  if (!triggers.some((trigger) => trigger.value === editor.trigger)) triggerOptions.push({ value: editor.trigger, label: triggerLabel(editor.trigger) });
  const packOptions = [{ value: '', label: 'Choose a language pack' }, ...packs.map((pack) => ({ value: pack.id, label: pack.name }))];
  if (editor.pack && !packs.some((pack) => pack.id === editor.pack)) packOptions.push({ value: editor.pack, label: editor.pack });
  const responseOptions = [{ value: '', label: 'Use the message above' }, ...responses.map((response) => ({ value: response.id, label: response.label }))];
  if (editor.responseId && !responses.some((response) => response.id === editor.responseId)) responseOptions.push({ value: editor.responseId, label: editor.responseId });
  const pathMessage = pathCheck(list);
  return (
    <FormStack>
      <TextField label="Rule name" value={editor.name} placeholder="Give this rule a short, clear name"
        onChange={(value) => onChange(setField(editor, 'name', value))} />
      <SelectField label="When the AI tries to" value={editor.trigger} options={triggerOptions}
        onChange={(value) => onChange(setField(editor, 'trigger', value))} />
      <ChoiceTiles label="Applies to" shownLabel value={editor.scopeMode} onChange={(value) => onChange(setField(editor, 'scopeMode', value))}
        options={[{ value: 'global', label: 'Entire Project' }, { value: 'language-pack', label: 'A language pack' }]} />
      {editor.scopeMode === 'language-pack' ? (
        <SelectField label="Language pack" value={editor.pack} options={packOptions} onChange={(value) => onChange(setField(editor, 'pack', value))} />
      ) : null}
      <ChoiceTiles label="Files this rule covers" shownLabel value={mode} onChange={(value) => onChange(setFileMode(editor, value))} minWidth="240px"
        options={[
          { value: 'all', label: 'All files and folders', line: 'Use the action above without a filename filter.' },
          { value: 'specific', label: 'Specific files or folders', line: 'Match filenames such as .env or paths such as config/secrets.json.' },
        ]} />
      {mode === 'specific' ? (
        <TextField label="Files or folders" value={list} placeholder={FILE_LIST_PLACEHOLDER}
          hint="Separate entries with commas. Use .env and **/.env to catch that filename at project root and in folders."
          onChange={(value) => onChange(setFileList(editor, value))} />
      ) : null}
      {mode === 'specific' && pathMessage ? <p role="alert">{pathMessage}</p> : null}
      <TextArea label="Message shown when this rule fires" value={editor.message} placeholder="Example: This affects a sensitive file. Confirm before changing it."
        onChange={(value) => onChange(setField(editor, 'message', value))} />
      {responses.length > 0 ? (
        <SelectField label="Or use a saved response" value={editor.responseId} options={responseOptions}
          onChange={(value) => onChange(setField(editor, 'responseId', value))} />
      ) : null}
    </FormStack>
  );
}

function TreeStep({ editor, onChange, responses }) {
  const [advanced, setAdvanced] = useState(false);
  return (
    <div>
      <Lead>Each check runs in order. When a check matches, Tarnwick takes that action and stops. If it doesn’t match, it moves to the next check.</Lead>
      {editor.checks.map((check, index) => (
        <CheckEditor key={check.id} editor={editor} check={check} index={index} advanced={advanced} responses={responses} onChange={onChange} />
      ))}
      <Buttons>
        <Button onClick={() => onChange(addCheck(editor))}>Add Another Check</Button>
        <Button onClick={() => setAdvanced((value) => !value)}>{advanced ? 'Hide Advanced Controls' : 'Show Advanced Controls'}</Button>
      </Buttons>
    </div>
  );
}

export default function DecisionEditor() {
  const { id, recordId } = useParams();
  const editing = Boolean(recordId);
  const navigate = useNavigate();
  const listPath = projectPath(id, '/decisions');
  const opening = useLoad(() => openingLoads(id), [id]);
  const rule = useLoad(() => (editing ? loadRule(id, recordId) : null), [id, recordId]);
  const [editor, setEditor] = useState(() => (editing ? null : newEditor()));
  const [step, setStep] = useState(0);
  const { saving, notice, setNotice, save: saveWith } = useSave();

  useEffect(() => {
    if (editing && rule.data) {
      setEditor(editorFromRule(rule.data));
      setStep(0);
    }
  }, [editing, rule.data]);

  const steps = editing ? ['name', 'tree'] : ['start', 'name', 'tree'];
  const current = steps[Math.min(step, steps.length - 1)];
  const responses = opening.data ? opening.data.responses : [];
  const packs = opening.data ? opening.data.packs : [];
  const change = (next) => {
    setEditor(next);
    setNotice('');
  };

  const goNext = () => {
    const refusal = current === 'name' ? nextRefusal(editor) : '';
    if (refusal) {
      setNotice(refusal);
      return;
    }
    setNotice('');
    setStep((value) => Math.min(value + 1, steps.length - 1));
  };

  const save = () => saveWith({
    refusal: saveRefusal(editor),
    failed: messages.saveFailed,
    send: () => signedInRequest(editing ? 'decisionUpdate' : 'decisionCreate', {
      method: 'POST', body: ruleBody(editor, editing ? { id: recordId } : { projectId: id }),
    }),
    done: () => navigate(listPath),
  });

  let content;
  if (editing && rule.loading && !editor) content = <Status role="status">Loading rule...</Status>;
  else if (editing && rule.error) content = <Notice tone="danger">{rule.error}</Notice>;
  else if (!editor) content = <Status role="status">Loading rule...</Status>;
  else {
    content = (
      <>
        <StepTabs steps={steps.map((name) => STEP_LABELS[name])} current={step} onChoose={(index) => { setNotice(''); setStep(index); }} />
        <WithPreview>
          <div>
            {current === 'start' ? (
              <StartingPointPicker chosen={editor.startingPoint} onChoose={(point) => change(chooseStartingPoint(editor, point))} />
            ) : null}
            {current === 'name' ? <NameStep editor={editor} onChange={change} packs={packs} responses={responses} /> : null}
            {current === 'tree' ? <TreeStep editor={editor} onChange={change} responses={responses} /> : null}
            {notice ? <Notice tone="danger">{notice}</Notice> : null}
            <Buttons>
              {step > 0 ? <Button onClick={() => { setNotice(''); setStep(step - 1); }}>Back</Button> : null}
              {step < steps.length - 1 ? <Button onClick={goNext}>Next</Button> : null}
              {step === steps.length - 1 ? <Button onClick={save} disabled={saving}>{saving ? 'Saving' : 'Save Rule'}</Button> : null}
            </Buttons>
          </div>
          <RulePreview editor={editor} />
        </WithPreview>
      </>
    );
  }

  return (
    <SectionCard title={editing ? 'Edit decision rule' : 'New decision rule'}
      actions={<Button onClick={() => navigate(listPath)}>Cancel</Button>}>
      {content}
    </SectionCard>
  );
}
