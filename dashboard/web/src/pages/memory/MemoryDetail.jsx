// The memory detail ("projects/:id/memory/:recordId", desktop layout): a
// consolidated pathway ("pathway:<id>") or the memories that helped one
// recall, each as a card with its notes, standing and agent, and the two
// moderation buttons.
import { useState } from 'react';
import { useNavigate, useParams } from 'react-router-dom';
import styled from 'styled-components';
import { signedInRequest } from '../../api/session.js';
import Button from '../../kit/Button.jsx';
import { formatCount, relativeTime } from '../../shared/format.js';
import { MessageLine, PageStack } from '../../shared/PageLayout.js';
import SectionCard from '../../shared/SectionCard.jsx';
import { failureText, useBusyAction } from '../../shared/useBusyAction.js';
import { useLoad } from '../../shared/useLoad.js';
import { projectPath } from '../../shared/paths.js';
import FigurePairs from './FigurePairs.js';
import { EMPTY_DETAIL, isPathwayId, itemNotes, loadMemoryDetail, sourcesLine } from '../../shared/memoryDetail.js';
import { agentLabel, firstText, moderationBody, sizeWord, standingLabel, standingOf } from './memoryRows.js';

const ACCENTS = ['#64d2ff', '#bf5af2', '#ff2d55', '#ff9f0a', '#30d158', '#6e6cff'];
const ACTION_FAILED = 'Could not update this memory.';

const standingMeanings = {
  stable: 'Consolidated for future recall',
  active: 'Available for future recall',
  quarantined: 'Excluded from future recall',
  rejected: 'Excluded from future recall',
  superseded: 'Excluded from future recall',
};

const Header = styled.div`
  display: grid;
  gap: 10px;
  padding: 18px 20px;
  border-radius: var(--radius-card);
  border: 1px solid var(--color-border);
  background: linear-gradient(135deg, rgba(124, 92, 255, 0.18), rgba(64, 180, 255, 0.08)), var(--color-surface-raised);
  h3 { margin: 0; font: var(--font-semiBold); font-size: 19px; overflow-wrap: anywhere; }
  p { margin: 0; color: var(--color-text-muted); font-size: 14px; }
`;

const Figures = styled.dl`
  display: grid;
  grid-template-columns: repeat(auto-fit, minmax(120px, 1fr));
  gap: 12px;
  margin: 4px 0 0;
  dt { font: var(--font-semiBold); font-size: 20px; overflow-wrap: anywhere; }
  dd { margin: 2px 0 0; color: var(--color-text-muted); font-size: 12px; }
`;

const Cards = styled.div`
  display: grid;
  grid-template-columns: repeat(auto-fill, minmax(340px, 1fr));
  gap: 16px;
`;

const Card = styled.article`
  display: grid;
  gap: 12px;
  align-content: start;
  padding: 18px;
  border-radius: var(--radius-card);
  border: 1px solid var(--color-border);
  border-top: 3px solid var(--card-accent);
  background: var(--color-surface);
  h3 { margin: 0; font: var(--font-semiBold); font-size: 16px; overflow-wrap: anywhere; }
  h4 { margin: 0; color: var(--card-accent); font: var(--font-proTextSemiBold); font-size: 12px; text-transform: uppercase; letter-spacing: 0.04em; }
  ul { margin: 0; padding-left: 18px; display: grid; gap: 4px; font-size: 14px; line-height: 1.45; }
  li { overflow-wrap: anywhere; }
  p { margin: 0; font-size: 14px; color: var(--color-text-muted); }
  > div:last-child { display: flex; flex-wrap: wrap; gap: 8px; }
`;

function valueOf(pathway, item, names, fallback = '') {
  return firstText(pathway, names) || firstText(item, names) || fallback;
}

function HeaderCard({ detail, pathwayView, title }) {
  const { pathway, items } = detail;
  const first = items[0];
  const count = firstText(pathway, ['pathwayCount']) || String(items.length);
  const label = valueOf(pathway, first, ['recallLabel', 'pathwayLabel', 'conversationLabel'], title);
  return (
    <Header aria-label="Memory summary">
      <h3>{label}</h3>
      <p>{sourcesLine(count, pathwayView)}</p>
      <Figures>
        <div><dt>{formatCount(valueOf(pathway, first, ['supportCount'], String(items.length)))}</dt><dd>support</dd></div>
        <div><dt>{formatCount(valueOf(pathway, first, ['actedOnCount', 'actedRecallCount'], '0'))}</dt><dd>used</dd></div>
        <div><dt>{sizeWord(valueOf(pathway, first, ['injectedTokens', 'memoryTokenCount'], '0'))}</dt><dd>shared with AI</dd></div>
        <div><dt>{formatCount(valueOf(pathway, first, ['replayCount', 'compactCount'], '0'))}</dt><dd>replayed</dd></div>
      </Figures>
    </Header>
  );
}

function ItemCard({ item, index, busy, onModerate }) {
  const standing = standingOf(item);
  const notes = itemNotes(item);
  const title = firstText(item, ['conversationLabel', 'latestPathwayLabel', 'pathwayLabel', 'memorySummary']) || `${agentLabel(item)} memory`;
  const updated = relativeTime(item.updatedAt);
  return (
    <Card style={{ '--card-accent': ACCENTS[index % ACCENTS.length] }} aria-label={title}>
      <h3>{title}</h3>
      <div>
        <h4>What Tarnwick remembered</h4>
        {notes.length > 0
          ? <ul>{notes.map((note) => <li key={note}>{note}</li>)}</ul>
          : <p>No saved notes are available for this memory yet.</p>}
      </div>
      <FigurePairs $compact>
        <div><dt data-standing-label="">{standingLabel(item)}</dt><dd>{standingMeanings[standing] || 'Fades unless trusted or confirmed'}</dd></div>
        <div><dt>{agentLabel(item)}</dt><dd>AI tool</dd></div>
        <div><dt>{formatCount(firstText(item, ['supportCount'], '0'))}</dt><dd>support</dd></div>
        <div><dt>{sizeWord(firstText(item, ['injectedTokens', 'memoryTokenCount'], '0'))}</dt><dd>memory shared</dd></div>
        <div><dt>{updated || 'No update yet'}</dt><dd>last updated</dd></div>
      </FigurePairs>
      <div>
        <Button disabled={busy || standing === 'active' || standing === 'stable'} onClick={() => onModerate(item, 'trust')}>Trust This Memory</Button>
        <Button disabled={busy || standing === 'quarantined' || standing === 'rejected'} onClick={() => onModerate(item, 'quarantine')}>Stop Using It</Button>
      </div>
    </Card>
  );
}

export default function MemoryDetail() {
  const { id, recordId = '' } = useParams();
  const navigate = useNavigate();
  const pathwayView = isPathwayId(recordId);
  const title = pathwayView ? 'Consolidated Memory' : 'Memory used for recall';
  const load = useLoad(() => loadMemoryDetail(
    (query) => signedInRequest('projectMemoryDetail', { method: 'GET', query }), id, recordId,
  ), [id, recordId]);
  const { busy, run } = useBusyAction();
  const [notice, setNotice] = useState(null);
  const detail = load.data || EMPTY_DETAIL;

  const moderate = (item, action) => run('moderate', async () => {
    setNotice(null);
    // The item's own memory id first, else the pathway's.
    const target = firstText(item, ['pathwayId', 'memoryId']) ? item : { ...item, memoryId: firstText(detail.pathway, ['pathwayId', 'memoryId']) };
    const body = moderationBody(id, target, action, firstText(detail.pathway, ['pathwayGroupKey']));
    try {
      const reply = await signedInRequest('projectMemoryDetail', { method: 'POST', body });
      setNotice({ error: false, text: `Memory is now ${String((reply && reply.statusLabel) || '').toLowerCase()}.` });
      load.reload();
    } catch (error) {
      setNotice({ error: true, text: failureText(error, ACTION_FAILED) });
    }
  });

  let content;
  if (load.loading && !load.data) content = <MessageLine role="status">Loading memory...</MessageLine>;
  else if (load.error) content = <MessageLine $error role="alert">{load.error}</MessageLine>;
  else if (detail.items.length === 0) {
    content = <MessageLine>{pathwayView ? 'No consolidated memory is available yet.' : 'No memory sources are available for this recall yet.'}</MessageLine>;
  } else {
    content = (
      <PageStack>
        <HeaderCard detail={detail} pathwayView={pathwayView} title={title} />
        {notice ? <MessageLine $error={notice.error} role={notice.error ? 'alert' : 'status'} style={notice.error ? undefined : { color: '#30d158' }}>{notice.text}</MessageLine> : null}
        <Cards>
          {detail.items.map((item, index) => (
            <ItemCard key={firstText(item, ['pathwayId', 'memoryId', 'sessionKeyHash', 'id']) || index} item={item} index={index} busy={Boolean(busy) || load.loading} onModerate={moderate} />
          ))}
        </Cards>
      </PageStack>
    );
  }

  return (
    <SectionCard title={title} data-page="memory-detail"
      caption={pathwayView ? 'Project/user memory pathway.' : 'Each card is a remembered conversation that helped this recall.'}
      actions={<Button onClick={() => navigate(projectPath(id, '/memory'))}>Back To Memory</Button>}>
      {content}
    </SectionCard>
  );
}
