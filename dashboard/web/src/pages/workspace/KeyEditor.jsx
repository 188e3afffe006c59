// The client-key editor ("/dashboard/settings/keys/new" and ".../:keyId"):
// create a key for a machine, replace or revoke one. A new secret is shown
// once, from this page's state only. Without remote access there are no
// client keys to manage: the page gives way to the settings.
import { useState } from 'react';
import { Navigate, useNavigate, useParams } from 'react-router-dom';
import styled from 'styled-components';
import { signedInRequest } from '../../api/session.js';
import Button from '../../kit/Button.jsx';
import { TextField } from '../../kit/Field.jsx';
import Notice from '../../shared/Notice.jsx';
import { MessageLine, PageStack } from '../../shared/PageLayout.js';
import SecretRow from '../../shared/SecretRow.jsx';
import SectionCard from '../../shared/SectionCard.jsx';
import { failureText, useBusyAction } from '../../shared/useBusyAction.js';
import { useLoad } from '../../shared/useLoad.js';
import { DASHBOARD } from '../../shared/paths.js';
import { isObject, listOf, textOf } from '../../shared/records.js';

const KEYS_TAB = `${DASHBOARD}/settings?tab=keys`;
const CHANGE_FAILED = 'The key could not be changed.';

const Body = styled.div`
  display: grid;
  gap: 14px;
  max-width: 620px;
  h3 { margin: 0; font: var(--font-semiBold); font-size: 16px; overflow-wrap: anywhere; }
`;

const Buttons = styled.div`
  display: flex;
  flex-wrap: wrap;
  gap: 10px;
`;

export default function KeyEditor() {
  const { keyId } = useParams();
  const isNew = keyId === undefined;
  const navigate = useNavigate();
  const load = useLoad(() => signedInRequest('settings', { method: 'GET' }), []);
  const { busy, run } = useBusyAction();
  const [label, setLabel] = useState('');
  const [secret, setSecret] = useState('');
  const [outcome, setOutcome] = useState(null);

  const settings = isObject(load.data) ? load.data : null;
  if (!settings) {
    return (
      <PageStack data-page="key-editor">
        <MessageLine $error={Boolean(load.error)} role={load.error ? 'alert' : 'status'}>{load.error || 'Loading settings…'}</MessageLine>
      </PageStack>
    );
  }
  if (settings.remoteAccessEnabled !== true) return <Navigate to={`${DASHBOARD}/settings`} replace />;

  const key = isNew ? null : listOf(settings, 'apiKeys').find((entry) => textOf(entry, 'id') === keyId) || null;

  // Runs one change; a reply's keySecret is shown once, and the settings reload.
  const change = (name, request, done) => run(name, async () => {
    setOutcome(null);
    setSecret('');
    try {
      const reply = await request();
      setSecret(textOf(reply, 'keySecret'));
      setOutcome(done ? { ok: true, text: done } : null);
      load.reload();
    } catch (error) {
      setOutcome({ ok: false, text: failureText(error, CHANGE_FAILED) });
    }
  });

  const create = () => {
    if (!label.trim()) {
      setOutcome({ ok: false, text: 'Give this key a name.' });
      return;
    }
    change('create', () => signedInRequest('apiKeyCreate', { method: 'POST', body: { data: { label: label.trim() } } }));
  };
  const rotate = () => change('rotate', () => signedInRequest('apiKeyRotate', { method: 'POST', body: { id: keyId } }));
  const revoke = () => change('revoke', () => signedInRequest('apiKeyRevoke', { method: 'POST', body: { id: keyId } }), 'Access revoked.');

  return (
    <PageStack data-page="key-editor">
      <SectionCard title={isNew ? 'Create client key' : 'Manage client key'}
        caption="Keys authorize trusted clients on this server. Revocation and replacement take effect immediately; your dashboard password is separate.">
        <Body>
          {load.error ? <MessageLine $error role="alert">{load.error}</MessageLine> : null}
          {isNew ? (
            <>
              <TextField label="Machine or client name" value={label} onChange={setLabel} />
              <Buttons><Button onClick={create} disabled={busy !== ''}>Create key</Button></Buttons>
            </>
          ) : (
            <>
              <h3>{textOf(key, 'label') || 'Client key'}</h3>
              <Buttons>
                <Button onClick={rotate} disabled={busy !== '' || !key}>Replace key</Button>
                <Button onClick={revoke} disabled={busy !== '' || !key}>Revoke key</Button>
              </Buttons>
            </>
          )}
          {secret ? (
            <>
              <SecretRow label="New client key" value={secret} copyLabel="Copy key" copiedMessage="Key copied." />
              <Notice tone="info">Copy the new key now. This is its only display.</Notice>
            </>
          ) : null}
          {outcome ? <Notice tone={outcome.ok ? 'success' : 'danger'}>{outcome.text}</Notice> : null}
          <Buttons><Button onClick={() => navigate(KEYS_TAB)}>Back</Button></Buttons>
        </Body>
      </SectionCard>
    </PageStack>
  );
}
