// The settings page ("/dashboard/settings?tab="): the server, the local
// profile, the users, the client keys (with remote access only) and the
// projects of this installation.
import { useEffect, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import styled from 'styled-components';
import { signedInRequest } from '../../api/session.js';
import Button from '../../kit/Button.jsx';
import { TextField } from '../../kit/Field.jsx';
import Notice from '../../shared/Notice.jsx';
import { MessageLine, PageStack } from '../../shared/PageLayout.js';
import SectionCard from '../../shared/SectionCard.jsx';
import TabRow from '../../shared/TabRow.jsx';
import { failureText, useBusyAction } from '../../shared/useBusyAction.js';
import { useLoad } from '../../shared/useLoad.js';
import { DASHBOARD, projectPath } from '../../shared/paths.js';
import { isObject, listOf, projectIdOf, projectsOf, textOf, userDisplayName } from '../../shared/records.js';
import SettingsRows from './SettingsRows.jsx';
import { currentTab, visibleTabs } from './settingsTabs.js';

const Form = styled.div`
  display: grid;
  grid-template-columns: repeat(auto-fit, minmax(240px, 1fr));
  gap: 14px;
  max-width: 760px;
`;

const Row = styled.dl`
  display: grid;
  grid-template-columns: minmax(140px, auto) 1fr;
  gap: 8px 16px;
  margin: 0 0 14px;
  dt { color: var(--color-text-muted); font: var(--font-proTextMedium); font-size: 14px; }
  dd { margin: 0; font: var(--font-proText); font-size: 14px; overflow-wrap: anywhere; }
`;

const Actions = styled.div`
  margin-top: 16px;
`;

function ServerTab({ remote }) {
  return (
    <SectionCard title="Your Tarnwick server" caption="One native service for your projects and connected development machines.">
      <Row>
        <dt>Connected server</dt>
        <dd>{globalThis.window?.location?.origin ?? ''}</dd>
      </Row>
      {remote ? (
        <Notice tone="info">
          By default the Tarnwick server runs privately on this computer. To use a server in your local network, run the
          editor command &quot;Tarnwick: Configure Local or LAN Server&quot; and set serverUrl, serverToken and, when needed,
          serverCaFile in config/config.json; the connection always uses HTTPS.
        </Notice>
      ) : null}
    </SectionCard>
  );
}

function ProfileTab({ settings, loaded, onSaved }) {
  const { busy, run } = useBusyAction();
  const [fields, setFields] = useState({ name: '', firstName: '', lastName: '', email: '' });
  const user = isObject(settings?.user) ? settings.user : {};
  const account = isObject(settings?.account) ? settings.account : {};

  // Filled from each load of the settings.
  useEffect(() => {
    if (!settings) return;
    setFields({
      name: textOf(settings.account, 'name'),
      firstName: textOf(settings.user, 'firstName'),
      lastName: textOf(settings.user, 'lastName'),
      email: textOf(settings.user, 'email'),
    });
  }, [settings]);

  const set = (name) => (value) => setFields((current) => ({ ...current, [name]: value }));
  const save = () => run('profile', async () => {
    try {
      await signedInRequest('userUpdate', {
        method: 'POST',
        body: { id: textOf(user, 'id'), data: { firstName: fields.firstName, lastName: fields.lastName, email: fields.email } },
      });
      await signedInRequest('accountUpdate', {
        method: 'POST',
        body: { id: textOf(account, 'id'), data: { name: fields.name, tarnwickMfaEnabled: false } },
      });
      onSaved({ ok: true, text: 'Local profile saved.' });
    } catch (error) {
      onSaved({ ok: false, text: failureText(error, 'Could not save profile.') });
    }
  });

  return (
    <SectionCard title="Local profile" caption="These settings belong to this self-hosted Tarnwick installation.">
      <Form>
        <TextField label="Server name" value={fields.name} onChange={set('name')} />
        <TextField label="First name" value={fields.firstName} onChange={set('firstName')} />
        <TextField label="Last name" value={fields.lastName} onChange={set('lastName')} />
        <TextField label="Email" type="email" value={fields.email} onChange={set('email')} />
      </Form>
      <Actions>
        <Button onClick={save} disabled={busy === 'profile' || !loaded}>Save profile</Button>
      </Actions>
    </SectionCard>
  );
}

function UsersTab({ settings }) {
  const navigate = useNavigate();
  const rows = listOf(settings, 'users').map((user, index) => ({
    key: textOf(user, 'id') || `user-${index}`,
    text: userDisplayName(user),
    action: <Button onClick={() => navigate(`${DASHBOARD}/settings/users/${encodeURIComponent(textOf(user, 'id'))}`)}>Edit</Button>,
  }));
  return (
    <SectionCard title="Users" caption="The people on record for this installation; these user records stay on this server."
      actions={<Button onClick={() => navigate(`${DASHBOARD}/settings/users/new`)}>Add user</Button>}>
      <SettingsRows rows={rows} label="Users" />
    </SectionCard>
  );
}

function KeysTab({ settings }) {
  const navigate = useNavigate();
  const rows = listOf(settings, 'apiKeys').map((key, index) => ({
    key: textOf(key, 'id') || `key-${index}`,
    text: `${textOf(key, 'label')} · ${textOf(key, 'keyPrefix')}…`,
    action: <Button onClick={() => navigate(`${DASHBOARD}/settings/keys/${encodeURIComponent(textOf(key, 'id'))}`)}>Manage</Button>,
  }));
  return (
    <SectionCard title="Client access keys"
      caption="Create a separate revocable key for a development machine. Project operations also require their project key."
      actions={<Button onClick={() => navigate(`${DASHBOARD}/settings/keys/new`)}>Create key</Button>}>
      <SettingsRows rows={rows} label="Client access keys" empty="No client keys yet." />
    </SectionCard>
  );
}

function ProjectsTab({ settings }) {
  const navigate = useNavigate();
  const rows = projectsOf(settings).map((project) => ({
    key: projectIdOf(project),
    text: textOf(project, 'name') || projectIdOf(project),
    action: <Button onClick={() => navigate(projectPath(projectIdOf(project), '/settings'))}>Open</Button>,
  }));
  return (
    <SectionCard title="Projects" caption="Each project retains its own policies, context and memory."
      actions={<Button onClick={() => navigate(`${DASHBOARD}/projects/new`)}>Create project</Button>}>
      <SettingsRows rows={rows} label="Projects" empty="No projects yet." />
    </SectionCard>
  );
}

export default function Settings() {
  const load = useLoad(() => signedInRequest('settings', { method: 'GET' }), []);
  const [query, setQuery] = useSearchParams();
  const [saveResult, setSaveResult] = useState(null);
  const settings = isObject(load.data) ? load.data : null;
  const remote = settings?.remoteAccessEnabled === true;
  const tab = currentTab(query.get('tab'), remote);
  const onSaved = (result) => {
    setSaveResult(result);
    if (result.ok) load.reload();
  };

  return (
    <PageStack data-page="settings" data-tab={tab}>
      {load.error ? <MessageLine $error role="alert">{load.error}</MessageLine> : null}
      {saveResult ? <MessageLine $error={!saveResult.ok} role={saveResult.ok ? 'status' : 'alert'}>{saveResult.text}</MessageLine> : null}
      <TabRow label="Settings" tabs={visibleTabs(remote)} current={tab} onChoose={(key) => setQuery({ tab: key })} />
      {tab === 'server' ? <ServerTab remote={remote} /> : null}
      {tab === 'profile' ? <ProfileTab settings={settings} loaded={Boolean(settings)} onSaved={onSaved} /> : null}
      {tab === 'users' ? <UsersTab settings={settings} /> : null}
      {tab === 'keys' ? <KeysTab settings={settings} /> : null}
      {tab === 'projects' ? <ProjectsTab settings={settings} /> : null}
    </PageStack>
  );
}
