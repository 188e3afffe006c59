// The user editor ("/dashboard/settings/users/new" and ".../:userId"):
// invite a user, or change another user's role and status. One's own
// account is shown without those controls.
import { useEffect, useState } from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import styled from 'styled-components';
import { signedInRequest } from '../../api/session.js';
import Button from '../../kit/Button.jsx';
import { SelectField, TextField } from '../../kit/Field.jsx';
import Notice from '../../shared/Notice.jsx';
import { MessageLine, PageStack } from '../../shared/PageLayout.js';
import SectionCard from '../../shared/SectionCard.jsx';
import { failureText, useBusyAction } from '../../shared/useBusyAction.js';
import { useLoad } from '../../shared/useLoad.js';
import { DASHBOARD } from '../../shared/paths.js';
import { isObject, listOf, textOf, userDisplayName } from '../../shared/records.js';

const USERS_TAB = `${DASHBOARD}/settings?tab=users`;

export const ROLE_CHOICES = [
  { value: 'developer', label: 'Developer', hint: 'Works in projects and runs AI sessions.' },
  { value: 'admin', label: 'Admin', hint: 'Manages users and settings for this installation.' },
  { value: 'viewer', label: 'Viewer', hint: 'Can look, cannot change anything.' },
];

export const STATUS_CHOICES = [
  { value: 'active', label: 'Active' },
  { value: 'invited', label: 'Invited' },
  { value: 'disabled', label: 'Disabled' },
  { value: 'removed', label: 'Removed' },
];

function choiceOr(value, choices, fallback) {
  return choices.some((choice) => choice.value === value) ? value : fallback;
}

const Form = styled.div`
  display: grid;
  gap: 14px;
  max-width: 520px;
`;

const Buttons = styled.div`
  display: flex;
  gap: 10px;
  margin-top: 18px;
`;

export default function UserEditor() {
  const { userId } = useParams();
  const isNew = userId === undefined;
  const navigate = useNavigate();
  const load = useLoad(() => signedInRequest('settings', { method: 'GET' }), []);
  const { busy, run } = useBusyAction();
  const [email, setEmail] = useState('');
  const [firstName, setFirstName] = useState('');
  const [lastName, setLastName] = useState('');
  const [role, setRole] = useState('developer');
  const [status, setStatus] = useState('active');
  const [message, setMessage] = useState('');

  const settings = isObject(load.data) ? load.data : null;
  const user = isNew ? null : listOf(settings, 'users').find((entry) => textOf(entry, 'id') === userId) || null;
  const notFound = !isNew && settings !== null && user === null;
  const ownAccount = !isNew && settings !== null && textOf(settings.user, 'id') === userId;

  // An existing user's role and status start from the record.
  useEffect(() => {
    if (!user) return;
    setRole(choiceOr(textOf(user, 'accountRole'), ROLE_CHOICES, 'developer'));
    setStatus(choiceOr(textOf(user, 'status'), STATUS_CHOICES, 'active'));
  }, [user?.id, user?.accountRole, user?.status]);

  const save = () => run('save', async () => {
    setMessage('');
    if (isNew && !email.trim()) {
      setMessage('Enter an email address first.');
      return;
    }
    try {
      if (isNew) {
        await signedInRequest('userCreate', {
          method: 'POST',
          body: { data: { email: email.trim(), firstName: firstName.trim(), lastName: lastName.trim(), accountRole: role } },
        });
      } else {
        await signedInRequest('userUpdate', {
          method: 'POST',
          body: {
            id: userId,
            data: {
              email: textOf(user, 'email'),
              firstName: textOf(user, 'firstName'),
              lastName: textOf(user, 'lastName'),
              accountRole: role,
              status,
            },
          },
        });
      }
      navigate(USERS_TAB);
    } catch (error) {
      setMessage(failureText(error, 'That change could not be saved.'));
    }
  });

  let title = 'Invite a user';
  let caption = 'They get an email with everything they need to join.';
  if (!isNew) {
    title = (user && userDisplayName(user)) || 'Edit user';
    caption = user ? textOf(user, 'email') : '';
  }
  const roleHint = ROLE_CHOICES.find((choice) => choice.value === role)?.hint;

  return (
    <PageStack data-page="user-editor">
      <SectionCard title={title} caption={caption}>
        {load.error ? <MessageLine $error role="alert">{load.error}</MessageLine> : null}
        {!isNew && load.loading && !settings ? <MessageLine role="status">Loading settings…</MessageLine> : null}
        {notFound ? <Notice tone="danger">This user could not be found.</Notice> : null}
        {ownAccount ? <Notice tone="danger">This is your own account. Another admin has to change your role or status.</Notice> : null}
        <Form>
          {isNew ? (
            <>
              <TextField label="Email" type="email" placeholder="name@example.com" value={email} onChange={setEmail} />
              <TextField label="First name" value={firstName} onChange={setFirstName} />
              <TextField label="Last name" value={lastName} onChange={setLastName} />
            </>
          ) : null}
          {(isNew || user) && !ownAccount ? (
            <SelectField label="What can they do" value={role} onChange={setRole} hint={roleHint}
              options={ROLE_CHOICES.map(({ value, label }) => ({ value, label }))} />
          ) : null}
          {user && !ownAccount ? <SelectField label="Status" value={status} onChange={setStatus} options={STATUS_CHOICES} /> : null}
        </Form>
        {message ? <MessageLine $error role="alert">{message}</MessageLine> : null}
        <Buttons>
          {ownAccount ? null : (
            <Button onClick={save} disabled={busy === 'save' || notFound || (!isNew && !user)}>{isNew ? 'Send Invite' : 'Save Changes'}</Button>
          )}
          <Button onClick={() => navigate(USERS_TAB)}>Cancel</Button>
        </Buttons>
      </SectionCard>
    </PageStack>
  );
}
