// The team page ("/dashboard/teams/:id"): a team's details, its members and
// its deletion. Each save sends the whole team; each message shows in the
// section that caused it.
import { useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import styled from 'styled-components';
import { signedInRequest } from '../../api/session.js';
import Button from '../../kit/Button.jsx';
import { SelectField, TextArea, TextField } from '../../kit/Field.jsx';
import Notice from '../../shared/Notice.jsx';
import { MessageLine, PageStack } from '../../shared/PageLayout.js';
import SectionCard from '../../shared/SectionCard.jsx';
import { useAdminWorkspace } from '../../shared/useAdminWorkspace.js';
import { failureText, useBusyAction } from '../../shared/useBusyAction.js';
import { useLoad } from '../../shared/useLoad.js';
import { DASHBOARD } from '../../shared/paths.js';
import { isObject, listOf, textOf, userDisplayName } from '../../shared/records.js';
import SettingsRows from './SettingsRows.jsx';
import { activeUsers, confirmsTeamName, memberIdsOf, teamUpdateBody } from './teams.js';

const SETTINGS = `${DASHBOARD}/settings`;
const SAVE_FAILED = 'That change could not be saved.';

const Form = styled.div`
  display: grid;
  gap: 14px;
  max-width: 620px;
`;

const Inline = styled.div`
  display: flex;
  flex-wrap: wrap;
  align-items: flex-end;
  gap: 10px;
  > div { flex: 1; min-width: 220px; }
`;

const Subheading = styled.h3`
  margin: 18px 0 10px;
  font: var(--font-proTextSemiBold);
  font-size: 14px;
`;

// The message of one section: {section, ok, text}.
function SectionMessage({ message, section }) {
  if (!message || message.section !== section) return null;
  return <Notice tone={message.ok ? 'success' : 'danger'}>{message.text}</Notice>;
}

export default function TeamPage() {
  const { id } = useParams();
  const navigate = useNavigate();
  const workspace = useAdminWorkspace();
  const load = useLoad(() => signedInRequest('settings', { method: 'GET' }), []);
  const { busy, run } = useBusyAction();
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [chosenUser, setChosenUser] = useState('');
  const [confirmText, setConfirmText] = useState('');
  const [message, setMessage] = useState(null);

  const settings = isObject(load.data) ? load.data : null;
  const team = listOf(settings, 'teams').find((entry) => textOf(entry, 'id') === id) || null;

  // The detail fields follow the stored team whenever it loads.
  useEffect(() => {
    if (!team) return;
    setName(textOf(team, 'name'));
    setDescription(textOf(team, 'description'));
  }, [team?.id, team?.name, team?.description]);

  if (!settings) {
    return (
      <PageStack data-page="team">
        <MessageLine $error={Boolean(load.error)} role={load.error ? 'alert' : 'status'}>{load.error || 'Loading settings…'}</MessageLine>
      </PageStack>
    );
  }
  if (!team) {
    return (
      <PageStack data-page="team">
        <SectionCard title="Team not found" caption="This team is no longer on the account.">
          <Button onClick={() => navigate(SETTINGS)}>Back To Settings</Button>
        </SectionCard>
      </PageStack>
    );
  }

  const memberIds = memberIdsOf(team);
  const users = activeUsers(settings.users);
  const members = memberIds.map((userId) => users.find((user) => textOf(user, 'id') === userId)).filter(Boolean);
  const candidates = users.filter((user) => !memberIds.includes(textOf(user, 'id')));

  const save = (section, resulting, done) => run(section, async () => {
    setMessage(null);
    try {
      await signedInRequest('teamUpdate', { method: 'POST', body: teamUpdateBody(team, { name, description }, resulting) });
      setMessage({ section, ok: true, text: done });
      load.reload();
      workspace.reload();
      return true;
    } catch (error) {
      setMessage({ section, ok: false, text: failureText(error, SAVE_FAILED) });
      return false;
    }
  });

  const saveDetails = () => {
    if (!name.trim()) {
      setMessage({ section: 'details', ok: false, text: 'Enter a team name.' });
      return;
    }
    save('details', memberIds, 'Team details saved.');
  };
  const addMember = async () => {
    if (!chosenUser) return;
    if (memberIds.includes(chosenUser)) return;
    if (await save('members', [...memberIds, chosenUser], 'Member added to the team.')) setChosenUser('');
  };
  const removeMember = (userId) => save('members', memberIds.filter((memberId) => memberId !== userId), 'Member removed from the team.');
  const deleteTeam = () => run('delete', async () => {
    setMessage(null);
    try {
      await signedInRequest('teamDelete', { method: 'POST', body: { id: textOf(team, 'id') } });
      workspace.reload();
      navigate(SETTINGS);
    } catch (error) {
      setMessage({ section: 'delete', ok: false, text: failureText(error, 'Team could not be deleted.') });
    }
  });

  const memberRows = members.map((user) => ({
    key: textOf(user, 'id'),
    text: userDisplayName(user),
    detail: textOf(user, 'email'),
    action: <Button onClick={() => removeMember(textOf(user, 'id'))} disabled={busy !== ''}>Remove</Button>,
  }));

  return (
    <PageStack data-page="team">
      {load.error ? <MessageLine $error role="alert">{load.error}</MessageLine> : null}
      <SectionCard title="Team details" caption="The team name, its project, and what it is for."
        actions={<Button onClick={() => navigate(SETTINGS)}>Back To Teams</Button>}>
        <Form>
          <TextField label="Team name" value={name} onChange={setName} />
          <TextField label="Project" value={textOf(team, 'projectName') || workspace.projectName(textOf(team, 'projectId'))} readOnly />
          <TextArea label="Description" value={description} onChange={setDescription} />
          <div><Button onClick={saveDetails} disabled={busy !== ''}>Save Details</Button></div>
          <SectionMessage message={message} section="details" />
        </Form>
      </SectionCard>
      <SectionCard title="Members" caption="The people who belong to this team.">
        <SettingsRows rows={memberRows} label="Members" empty="No members yet. Add someone below." />
        <Subheading>Add a member</Subheading>
        <Form>
          <Inline>
            <SelectField label="User" value={chosenUser} onChange={setChosenUser}
              options={[{ value: '', label: 'Choose a user' },
                ...candidates.map((user) => ({ value: textOf(user, 'id'), label: userDisplayName(user) || textOf(user, 'id') }))]} />
            <Button onClick={addMember} disabled={!chosenUser || busy !== ''}>Add Member</Button>
          </Inline>
          <SectionMessage message={message} section="members" />
        </Form>
      </SectionCard>
      <SectionCard title="Delete team" caption="Remove this team and its membership. This cannot be undone.">
        <Form>
          <Inline>
            <TextField label="Type the team name to confirm" value={confirmText} onChange={setConfirmText} />
            <Button onClick={deleteTeam} disabled={!confirmsTeamName(confirmText, team) || busy !== ''}>Delete Team</Button>
          </Inline>
          <SectionMessage message={message} section="delete" />
        </Form>
      </SectionCard>
    </PageStack>
  );
}
