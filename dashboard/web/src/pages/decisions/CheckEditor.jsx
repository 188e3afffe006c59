// One check of the decision tree: the fact it tests, its value, what happens
// when it matches and when it does not, and, with the advanced controls,
// each branch's next step and saved response.
import styled from 'styled-components';
import Button from '../../kit/Button.jsx';
import ChoiceTiles from '../../kit/ChoiceTiles.jsx';
import { SelectField, TextArea } from '../../kit/Field.jsx';
import FormStack from '../../kit/FormStack.js';
import { FILE_LIST_PLACEHOLDER, FILE_PATH_FACT, actionLabel, actions, factLabel, factOf, facts, valueFields } from '../../shared/ruleCatalogue.js';
import {
  removeCheck, setBranch, setBranchNext, setBranchResponse, setCheckFact, setCheckValue, setOtherwise,
} from './rule.js';

const Box = styled.fieldset`
  margin: 0 0 16px;
  padding: 16px;
  border: 1px solid var(--color-border);
  border-radius: var(--radius-card);
  legend { padding: 0 6px; font: var(--font-semiBold); font-size: 15px; }
  p { margin: 0; color: var(--color-text-muted); font-size: 13px; }
`;

const Advanced = styled.div`
  display: grid;
  grid-template-columns: repeat(auto-fit, minmax(240px, 1fr));
  gap: 12px;
  margin: 12px 0;
  padding: 12px;
  border-radius: var(--radius-control);
  background: var(--color-surface-raised);
  h5 { margin: 0 0 8px; font: var(--font-proTextSemiBold); font-size: 13px; }
  p { margin: 0; font-size: 13px; color: var(--color-text-muted); }
`;

const actionTiles = actions.map((action) => ({ value: action.value, label: action.label, colour: action.colour }));

function BranchControls({ editor, check, side, title, responses, onChange }) {
  const branch = check[side];
  const position = (checkId) => editor.checks.findIndex((item) => item.id === checkId);
  const others = editor.checks.filter((item) => item.id !== check.id);
  const thenOptions = actions.map((action) => ({ value: action.value, label: action.label }));
  if (!branch.continues && branch.action && !actions.some((action) => action.value === branch.action)) {
    thenOptions.push({ value: branch.action, label: actionLabel(branch.action) });
  }
  thenOptions.push({ value: 'continue', label: 'Check another condition' });
  const nextOptions = others.map((item) => ({ value: item.id, label: `${position(item.id) + 1}. ${factLabel(item.fact)}` }));
  if (branch.next && position(branch.next) < 0) nextOptions.unshift({ value: branch.next, label: 'Choose a check' });
  const responseOptions = [{ value: '', label: 'Use the message below' }, ...responses.map((response) => ({ value: response.id, label: response.label }))];
  return (
    <FormStack>
      <h5>{title}</h5>
      <SelectField label="Then" value={branch.continues ? 'continue' : branch.action} options={thenOptions}
        onChange={(value) => onChange(setBranch(editor, check.id, side, value))} />
      {branch.continues && others.length === 0 ? <p>Add another check before this branch can continue.</p> : null}
      {branch.continues && others.length > 0 ? (
        <SelectField label="Next check" value={branch.next} options={nextOptions}
          onChange={(value) => onChange(setBranchNext(editor, check.id, side, value))} />
      ) : null}
      {!branch.continues && responses.length > 0 ? (
        <SelectField label="Saved response" value={branch.responseId} options={responseOptions}
          onChange={(value) => onChange(setBranchResponse(editor, check.id, side, value))} />
      ) : null}
    </FormStack>
  );
}

export default function CheckEditor({ editor, check, index, advanced, responses, onChange }) {
  const last = index === editor.checks.length - 1;
  const known = factOf(check.fact);
  const needsValue = !known || known.defaultValue !== true;
  const field = valueFields[check.fact] || { label: 'Details', hint: '' };
  const placeholder = check.fact === FILE_PATH_FACT ? FILE_LIST_PLACEHOLDER : (known ? String(known.defaultValue) : '');
  const failTarget = check.fail.continues ? editor.checks.findIndex((item) => item.id === check.fail.next) : -1;
  const factTiles = facts.map((fact) => ({ value: fact.value, label: fact.label, line: fact.description }));
  if (!known && check.fact) factTiles.push({ value: check.fact, label: check.fact, line: 'A fact this dashboard does not describe.' });
  return (
    <Box data-check={index + 1}>
      <legend>{`Check ${index + 1}`}</legend>
      <FormStack>
      <ChoiceTiles label={`Check ${index + 1} fact`} value={check.fact} options={factTiles} minWidth="200px"
        onChange={(fact) => onChange(setCheckFact(editor, check.id, fact))} />
      {needsValue ? (
        <TextArea label={field.label} hint={field.hint || undefined} height={64} value={check.value} placeholder={placeholder}
          onChange={(value) => onChange(setCheckValue(editor, check.id, value))} />
      ) : null}
      <ChoiceTiles label="When this check matches" shownLabel options={actionTiles} minWidth="150px"
        value={check.pass.continues ? '' : check.pass.action}
        onChange={(action) => onChange(setBranch(editor, check.id, 'pass', action))} />
      {last ? (
        <ChoiceTiles label="When nothing matches" shownLabel options={actionTiles} minWidth="150px"
          value={check.fail.continues ? '' : check.fail.action}
          onChange={(action) => onChange(setOtherwise(editor, action))} />
      ) : (
        <p>{failTarget >= 0 ? `If not matched \u2192 moves to Check ${failTarget + 1}` : `If not matched \u2192 ${actionLabel(check.fail.action || 'allow')}`}</p>
      )}
      {advanced ? (
        <Advanced>
          <BranchControls editor={editor} check={check} side="pass" title="When this check matches" responses={responses} onChange={onChange} />
          <BranchControls editor={editor} check={check} side="fail" title="When this check does not match" responses={responses} onChange={onChange} />
        </Advanced>
      ) : null}
      {editor.checks.length > 1 ? <div><Button onClick={() => onChange(removeCheck(editor, check.id))}>Remove This Check</Button></div> : null}
      </FormStack>
    </Box>
  );
}
