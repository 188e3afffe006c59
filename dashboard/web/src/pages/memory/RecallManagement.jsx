// The neural network's Management tab: whether new sessions reuse what
// other sessions figured out, from whom, and within which limits.
import { useEffect, useState } from 'react';
import styled from 'styled-components';
import { signedInRequest } from '../../api/session.js';
import Button from '../../kit/Button.jsx';
import { TextField } from '../../kit/Field.jsx';
import FormStack from '../../kit/FormStack.js';
import Switch from '../../kit/Switch.jsx';
import Notice from '../../shared/Notice.jsx';
import { MessageLine } from '../../shared/PageLayout.js';
import SectionCard from '../../shared/SectionCard.jsx';
import TabRow from '../../shared/TabRow.jsx';
import { useLoad } from '../../shared/useLoad.js';
import { useSave } from '../../shared/useSave.js';
import {
  canSave, chooseScope, fieldValue, formFromReply, managementCaption, needsAcknowledgement, settingsBody,
} from './recallSettings.js';

const FIELDS = [
  ['topK', 'Most memories per session', 'The most remembered items one new session is given.'],
  ['tokenBudget', 'Token budget per session', 'The most memory, in tokens, that crosses into one new session.'],
  ['halfLifeDays', 'Half-life in days', 'How quickly an unconfirmed memory fades.'],
  ['decayFloor', 'Decay floor', 'The lowest a fading memory can sink, between 0 and 1.'],
  ['validateCorroborationN', 'Confirmations before team trust', 'How many sessions must agree before a memory is trusted for the team.'],
];

const SAVED = 'Saved. New sessions on this project will use these settings.';

function scopeTabs(locked, teamAllowed) {
  return [
    { key: 'user', label: 'You only', disabled: locked },
    { key: 'team', label: 'Your whole team', disabled: locked || !teamAllowed },
  ];
}

const Row = styled.div`
  display: flex;
  flex-wrap: wrap;
  align-items: center;
  gap: 12px;
  > div { flex: 1 1 280px; min-width: 0; }
  strong { font: var(--font-proTextSemiBold); font-size: 14px; }
  p { margin: 2px 0 0; color: var(--color-text-muted); font-size: 13px; }
`;

const Fields = styled.div`
  display: grid;
  grid-template-columns: repeat(auto-fill, minmax(240px, 1fr));
  gap: 16px;
`;

const Group = styled.div`
  display: grid;
  gap: 8px;
  > strong { font: var(--font-proTextSemiBold); font-size: 14px; }
  > p { margin: 0; color: var(--color-text-muted); font-size: 13px; }
`;

// The text a field shows: what was typed while it has the focus, else its value.
function shownText(drafts, name, value) {
  return Object.hasOwn(drafts, name) ? drafts[name] : String(value);
}

export default function RecallManagement({ projectId }) {
  const load = useLoad(() => signedInRequest('recallConfig', { method: 'GET', query: { projectId } }), [projectId]);
  const [form, setForm] = useState(() => formFromReply(null));
  const [drafts, setDrafts] = useState({});
  const { saving, notice, setNotice, save } = useSave();

  useEffect(() => {
    if (load.data) {
      setForm(formFromReply(load.data));
      setDrafts({});
    }
  }, [load.data]);

  if (load.error) {
    return (
      <SectionCard title="Neural Network is unavailable" caption={load.error}>
        <MessageLine>Check that the local tarnwick-server is running and that this project is synced.</MessageLine>
      </SectionCard>
    );
  }

  const loaded = Boolean(load.data);
  const locked = !form.canManage || !loaded;
  const { values } = form;
  const setValue = (name, value) => setForm((current) => ({ ...current, values: { ...current.values, [name]: value } }));
  const type = (name, text) => {
    setDrafts((current) => ({ ...current, [name]: text }));
    setForm((current) => ({ ...current, values: { ...current.values, [name]: fieldValue(name, text, current.values[name]) } }));
  };
  const settle = (name) => setDrafts((current) => {
    const next = { ...current };
    delete next[name];
    return next;
  });

  const submit = () => save({
    send: () => signedInRequest('recallConfig', { method: 'POST', body: settingsBody(projectId, values) }),
    failed: 'Could not save settings.',
    done: () => {
      setNotice(SAVED);
      load.reload();
    },
  });

  return (
    <SectionCard title="Management" data-tab="management" caption={managementCaption(load.data)}>
      <FormStack>
        <Row>
          <div>
            <strong>Reuse memory across sessions</strong>
            <p>When this is on, a new session starts with what earlier sessions learned about the files it works on.</p>
          </div>
          <Switch checked={values.enabled} onChange={(on) => setValue('enabled', on)} label="Enable wide recall" disabled={locked} />
        </Row>
        <Group>
          <strong>Who it reuses from</strong>
          <TabRow label="Who it reuses from" tabs={scopeTabs(locked, form.teamScopeAllowed)} current={values.scope}
            onChoose={(scope) => { if (!locked) setForm((current) => chooseScope(current, scope)); }} />
          {!form.canManage ? <p>Only an account admin or owner can change team sharing.</p> : null}
        </Group>
        <Fields>
          {FIELDS.map(([name, label, hint]) => (
            <TextField key={name} label={label} hint={hint} inputMode={name === 'decayFloor' ? 'decimal' : 'numeric'}
              value={shownText(drafts, name, values[name])} disabled={locked}
              onChange={(text) => type(name, text)} onBlur={() => settle(name)} />
          ))}
        </Fields>
        {needsAcknowledgement(form) ? (
          <Notice tone="info">
            <Row>
              <div>
                <strong>This shares distilled memory across your team.</strong>
                <p>Everyone on this project will get the distilled notes of your sessions, never their raw source. You can switch back at any time.</p>
              </div>
            </Row>
            <Row>
              <div><p>I understand, share distilled memory with my team on this project.</p></div>
              <Switch checked={form.acknowledged} label="Acknowledge team sharing" disabled={locked}
                onChange={(on) => setForm((current) => ({ ...current, acknowledged: on }))} />
            </Row>
          </Notice>
        ) : null}
        {notice ? <Notice tone={notice === SAVED ? 'success' : 'danger'}>{notice}</Notice> : null}
        {!form.canManage ? <MessageLine>You can view these settings. An admin or owner can change them.</MessageLine> : null}
        <div>
          <Button disabled={!loaded || !canSave(form, saving)} onClick={submit}>{saving ? 'Saving' : 'Save Settings'}</Button>
        </div>
      </FormStack>
    </SectionCard>
  );
}
