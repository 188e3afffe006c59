// The desktop header's user button: initials and e-mail of the signed-in
// user; opens the settings.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import styled from 'styled-components';
import { cachedSessionReply, loadSession, sessionEmail } from '../api/session.js';
import { DASHBOARD } from '../shared/paths.js';
import { initialsOf } from './navigation.js';

const Control = styled.button`
  display: flex;
  align-items: center;
  gap: 10px;
  max-width: 260px;
  height: 38px;
  padding: 0 12px 0 4px;
  border: 1px solid var(--color-border);
  border-radius: 999px;
  background: var(--color-surface);
  font: var(--font-proTextMedium);
  font-size: 13px;
  span:first-child {
    display: inline-grid;
    place-items: center;
    flex: none;
    width: 30px;
    height: 30px;
    border-radius: 50%;
    background: var(--gradient-brand);
    font: var(--font-semiBold);
    font-size: 12px;
  }
  span:last-child { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
`;

export default function UserButton() {
  const navigate = useNavigate();
  const [email, setEmail] = useState(() => sessionEmail(cachedSessionReply()));
  useEffect(() => {
    let live = true;
    if (!cachedSessionReply()) {
      loadSession().then((session) => {
        if (live) setEmail(sessionEmail(session));
      });
    }
    return () => {
      live = false;
    };
  }, []);
  return (
    // Named by what it shows (the e-mail, or "Signed in"), so that speaking
    // the visible text activates it; the title says where it leads.
    <Control type="button" onClick={() => navigate(`${DASHBOARD}/settings`)} title="Account settings">
      <span aria-hidden="true">{initialsOf(email)}</span>
      <span>{email || 'Signed in'}</span>
    </Control>
  );
}
