// Every "Sign out" control: runs signOut once, disabled while it runs.
import { useState } from 'react';
import { signOut } from '../api/session.js';
import Button from '../kit/Button.jsx';
import Icon from '../kit/Icon.jsx';

export default function SignOutButton({ compact = false }) {
  const [busy, setBusy] = useState(false);
  const run = () => {
    setBusy(true);
    signOut();
  };
  if (compact) return <Button onClick={run} disabled={busy}>Sign Out</Button>;
  return (
    <Button onClick={run} disabled={busy} title="Sign out" aria-label="Sign out">
      <Icon name="signOut" size={16} />
    </Button>
  );
}
