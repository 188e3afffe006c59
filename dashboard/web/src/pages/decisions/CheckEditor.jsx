// One check of the decision tree: the fact it tests, its value, what happens
// when it matches and when it does not, and, with the advanced controls,
// each branch's next step and saved response.
import { useId } from 'react';
import styled from 'styled-components';
import Button from '../../kit/Button.jsx';
import ChoiceTiles from '../../kit/ChoiceTiles.jsx';
import Field from '../../kit/Field.jsx';
import { Select, TextArea } from '../../kit/inputs.js';
import { FILE_LIST_PLACEHOLDER, FILE_PATH_FACT, actionLabel, actions, factOf, facts, valueFields } from './catalogue.js';
import {
  removeCheck, setBranch, setBranchNext, setBranchResponse, setCheckFact, setCheckValue, setOtherwise,
} from './rule.js';
import { factLabel } from './ruleWords.js';

const Box = styled.fieldset`
  margin: 0 0 16px;
  padding: 16px;
  border: 1px solid var(--color-border);
  border-radius: var(--radius-card);
  legend { padding: 0 6px; font: var(--font-semiBold); font-size: 15px; }
  > p { margin: 0 0 12px; color: var(--color-text-muted); font-size: 13px; }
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
  const id = useId();
  const branch = check[side];
  const position = (checkId) => editor.checks.findIndex((item) => item.id === checkId);
  const others = editor.checks.filter((item) => item.id !== check.id);
  return (
    <div>
      <h5>{title}</h5>
      <Field label="Then" htmlFor={`${id}-then`}>
        <Select id={`${id}-then`} value={branch.continues ? 'continue' : branch.action}
          onChange={(event) => onChange(setBranch(editor, check.id, side, event.target.value))}>
          {actions.map((action) => <option key={action.value} value={action.value}>{action.label}</option>)}
          {!branch.continues && branch.action && !actions.some((action) => action.value === branch.action)
            ? <option value={branch.action}>{actionLabel(branch.action)}</option> : null}
          <option value="continue">Check another condition</option>
        </Select>
      </Field>
      {branch.continues && others.length === 0 ? <p>Add another check before this branch can continue.</p> : null}
      {branch.continues && others.length > 0 ? (
        <Field label="Next check" htmlFor={`${id}-next`}>
          <Select id={`${id}-next`} value={branch.next}
            onChange={(event) => onChange(setBranchNext(editor, check.id, side, event.target.value))}>
            {branch.next && position(branch.next) < 0 ? <option value={branch.next}>Choose a check</option> : null}
            {others.map((item) => (
              <option key={item.id} value={item.id}>{`${position(item.id) + 1}. ${factLabel(item.fact)}`}</option>
            ))}
          </Select>
        </Field>
      ) : null}
      {!branch.continues && responses.length > 0 ? (
        <Field label="Saved response" htmlFor={`${id}-response`}>
          <Select id={`${id}-response`} value={branch.responseId}
            onChange={(event) => onChange(setBranchResponse(editor, check.id, side, event.target.value))}>
            <option value="">Use the message below</option>
            {responses.map((response) => <option key={response.id} value={response.id}>{response.label}</option>)}
          </Select>
        </Field>
      ) : null}
    </div>
  );
}

export default function CheckEditor({ editor, check, index, advanced, responses, onChange }) {
  const id = useId();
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
      <ChoiceTiles label={`Check ${index + 1} fact`} value={check.fact} options={factTiles} minWidth="200px"
        onChange={(fact) => onChange(setCheckFact(editor, check.id, fact))} />
      <div style={{ height: 14 }} />
      {needsValue ? (
        <Field label={field.label} htmlFor={`${id}-value`} hint={field.hint}>
          <TextArea id={`${id}-value`} rows={2} value={check.value} placeholder={placeholder}
            onChange={(event) => onChange(setCheckValue(editor, check.id, event.target.value))} />
        </Field>
      ) : null}
      <Field label="When this check matches">
        <ChoiceTiles label={`Check ${index + 1} when it matches`} options={actionTiles} minWidth="150px"
          value={check.pass.continues ? '' : check.pass.action}
          onChange={(action) => onChange(setBranch(editor, check.id, 'pass', action))} />
      </Field>
      {last ? (
        <Field label="When nothing matches">
          <ChoiceTiles label={`Check ${index + 1} when nothing matches`} options={actionTiles} minWidth="150px"
            value={check.fail.continues ? '' : check.fail.action}
            onChange={(action) => onChange(setOtherwise(editor, action))} />
        </Field>
      ) : (
        <p>{failTarget >= 0 ? `If not matched \u2192 moves to Check ${failTarget + 1}` : `If not matched \u2192 ${actionLabel(check.fail.action || 'allow')}`}</p>
      )}
      {advanced ? (
        <Advanced>
          <BranchControls editor={editor} check={check} side="pass" title="When this check matches" responses={responses} onChange={onChange} />
          <BranchControls editor={editor} check={check} side="fail" title="When this check does not match" responses={responses} onChange={onChange} />
        </Advanced>
      ) : null}
      {editor.checks.length > 1 ? <Button onClick={() => onChange(removeCheck(editor, check.id))}>Remove This Check</Button> : null}
    </Box>
  );
}
