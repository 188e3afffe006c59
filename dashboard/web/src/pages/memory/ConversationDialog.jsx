// One conversation of the memory browser in a modal dialog over the page:
// its standing, what it distilled and where it came from, with the two
// moderation buttons. Closed by "Close", Escape or a click outside it.
import { useEffect, useRef, useState } from 'react';
import styled from 'styled-components';
import { normaliseKeys } from '../../api/normalise.js';
import { signedInRequest } from '../../api/session.js';
import Button from '../../kit/Button.jsx';
import { formatCount, relativeTime } from '../../shared/format.js';
import { MessageLine } from '../../shared/PageLayout.js';
import Pill from '../../shared/Pill.jsx';
import { failureText, useBusyAction } from '../../shared/useBusyAction.js';
import { useLoad } from '../../shared/useLoad.js';
import { browserStandingColour, distilledLists, isStale, originLines } from './memoryBrowser.js';
import { firstText, standingLabel, standingOf } from './memoryRows.js';

const ACTION_FAILED = 'Could not update this memory.';

const Dialog = styled.dialog`
  width: min(680px, calc(100vw - 40px));
  max-height: calc(100vh - 60px);
  padding: 0;
  border: 1px solid var(--color-border);
  border-radius: var(--radius-card);
  background: var(--color-surface);
  color: var(--color-base-text-color);
  &::backdrop { background: rgba(0, 0, 0, 0.6); }
  > div { display: grid; gap: 16px; padding: 22px 24px; }
  header { display: flex; align-items: flex-start; gap: 12px; }
  h2 { flex: 1; margin: 0; font: var(--font-semiBold); font-size: 18px; overflow-wrap: anywhere; }
  h3 { margin: 0 0 6px; font: var(--font-proTextSemiBold); font-size: 14px; }
  ul { margin: 0; padding-left: 18px; display: grid; gap: 4px; font-size: 14px; line-height: 1.45; }
  li { overflow-wrap: anywhere; }
  dl { display: grid; grid-template-columns: auto 1fr; gap: 4px 14px; margin: 0; font-size: 14px; }
  dt { color: var(--color-text-muted); }
  dd { margin: 0; overflow-wrap: anywhere; font-family: var(--font-proText); }
  footer p { margin: 0; color: var(--color-text-muted); font-size: 12px; }
`;

const Row = styled.div`
  display: flex;
  flex-wrap: wrap;
  gap: 8px;
`;

export default function ConversationDialog({ projectId, row, onClose, onChanged }) {
  const dialog = useRef(null);
  const sessionKeyHash = firstText(row, ['sessionKeyHash']);
  const load = useLoad(async () => {
    // The project goes along: one session hash may be stored in two projects.
    const reply = normaliseKeys(await signedInRequest('projectMemoryDetail', { method: 'GET', query: { projectId, sessionKeyHash } }));
    return reply && typeof reply.item === 'object' && reply.item ? reply.item : {};
  }, [projectId, sessionKeyHash]);
  const { busy, run } = useBusyAction();
  const [notice, setNotice] = useState(null);

  useEffect(() => {
    const element = dialog.current;
    if (element && !element.open) element.showModal();
    return () => {
      if (element && element.open) element.close();
    };
  }, []);

  const item = load.data || row;
  const standing = standingOf(item);
  const lists = distilledLists(item);
  const origin = originLines(item);
  const lastRecalled = relativeTime(item.lastRecalledAt);

  const moderate = (action) => run('moderate', async () => {
    setNotice(null);
    try {
      const reply = await signedInRequest('projectMemoryDetail', { method: 'POST', body: { projectId, sessionKeyHash, action } });
      setNotice({ error: false, text: `Memory is now ${String((reply && reply.statusLabel) || '')}.` });
      load.reload();
      onChanged();
    } catch (error) {
      setNotice({ error: true, text: failureText(error, ACTION_FAILED) });
    }
  });

  return (
    <Dialog
      ref={dialog}
      aria-label={firstText(row, ['conversationLabel']) || 'Conversation memory'}
      onCancel={(event) => {
        event.preventDefault();
        onClose();
      }}
      // The dialog's own box is only reached outside its content.
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div>
        <header>
          <h2>{firstText(row, ['conversationLabel']) || 'Conversation memory'}</h2>
          <Button onClick={onClose}>Close</Button>
        </header>
        {load.loading && !load.data ? <MessageLine role="status">Loading conversation...</MessageLine> : null}
        {load.error ? <MessageLine $error role="alert">{load.error}</MessageLine> : null}
        <Row>
          <Pill colour={browserStandingColour(standing)} data-standing-pill="">{standingLabel(item)}</Pill>
          <Pill colour="#64d2ff">{`confirmed ${formatCount(item.corroborationCount)}x`}</Pill>
          {isStale(item) ? <Pill colour="#ff9f0a">stale, file changed</Pill> : null}
          {lastRecalled ? <Pill colour="#8e8e93">{`last recalled ${lastRecalled}`}</Pill> : null}
        </Row>
        <Row>
          <Button disabled={Boolean(busy) || standing === 'active'} onClick={() => moderate('trust')}>Trust This Memory</Button>
          <Button disabled={Boolean(busy) || standing === 'quarantined' || standing === 'rejected'} onClick={() => moderate('quarantine')}>Stop Using It</Button>
        </Row>
        {notice ? <MessageLine $error={notice.error} role={notice.error ? 'alert' : 'status'}>{notice.text}</MessageLine> : null}
        {lists.length > 0 ? lists.map((list) => (
          <section key={list.title} aria-label={list.title}>
            <h3>{list.title}</h3>
            <ul>{list.entries.map((entry, index) => <li key={index}>{entry}</li>)}</ul>
          </section>
        )) : <MessageLine>No distilled fields are recorded for this conversation yet.</MessageLine>}
        {origin.length > 0 ? (
          <section aria-label="Where it came from">
            <h3>Where it came from</h3>
            <dl>{origin.map(([label, value]) => [<dt key={`${label}-label`}>{label}</dt>, <dd key={`${label}-value`}>{value}</dd>])}</dl>
          </section>
        ) : null}
        <footer><p>Distilled, tokenized facts only. Raw source is never stored or shown.</p></footer>
      </div>
    </Dialog>
  );
}
